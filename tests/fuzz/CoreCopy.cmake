# tessaly_core_copy(<name> <compile option>...): an object library of the
# very sources behind TESSALY_CORE_OBJECTS, built once more with extra
# options. The fuzzers need the product instrumented for coverage, the
# benchmarks need it optimised and without sanitizers; the unit tests keep
# the objects the image is made of.
function(tessaly_core_copy Name)
  string(REGEX MATCHALL "TARGET_OBJECTS:[A-Za-z0-9_]+" Entries "${TESSALY_CORE_OBJECTS}")
  set(Sources)
  set(Definitions)
  foreach(Entry IN LISTS Entries)
    string(REPLACE "TARGET_OBJECTS:" "" Target ${Entry})
    get_target_property(TargetSources ${Target} SOURCES)
    get_target_property(TargetDir ${Target} SOURCE_DIR)
    foreach(Source IN LISTS TargetSources)
      cmake_path(ABSOLUTE_PATH Source BASE_DIRECTORY ${TargetDir})
      list(APPEND Sources ${Source})
    endforeach()
    list(APPEND Definitions $<TARGET_PROPERTY:${Target},COMPILE_DEFINITIONS>)
  endforeach()
  add_library(${Name} OBJECT ${Sources})
  target_link_libraries(${Name} PUBLIC tessaly_flags)
  target_compile_definitions(${Name} PRIVATE ${Definitions})
  target_compile_options(${Name} PRIVATE ${ARGN})
endfunction()
