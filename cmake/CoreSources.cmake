# The product's sources, one list per library: the only place to touch
# when a source file is added. Paths are relative to the repository.
set(TESSALY_CORE_LIBRARIES app base devicepath diagnostics text)
set(TESSALY_CORE_app_SOURCES Application/Tessaly/Tessaly.cpp Application/Tessaly/HoldOnScreen.cpp
    Application/Tessaly/SaveReport.cpp)
set(TESSALY_CORE_base_SOURCES base/BaseLib.cpp base/Globals.cpp)
set(TESSALY_CORE_devicepath_SOURCES devicepath/DevicePathText.cpp devicepath/NodeTextRules.cpp)
set(TESSALY_CORE_diagnostics_SOURCES diagnostics/DiagFormat.cpp diagnostics/DiagOutput.cpp)
set(TESSALY_CORE_text_SOURCES text/TextWriter.cpp)

# The product's object libraries, tessaly_<library>, and all their objects
# in TESSALY_CORE_OBJECTS: the image and the unit tests are made of these
# very objects, and a test image takes the libraries it needs.
set(TESSALY_CORE_OBJECTS)
foreach(Library IN LISTS TESSALY_CORE_LIBRARIES)
  list(TRANSFORM TESSALY_CORE_${Library}_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/
       OUTPUT_VARIABLE Sources)
  add_library(tessaly_${Library} OBJECT ${Sources})
  target_link_libraries(tessaly_${Library} PUBLIC tessaly_flags)
  if(TESSALY_EFI AND Library IN_LIST TESSALY_FAST_LIBRARIES)
    target_compile_options(tessaly_${Library} PRIVATE ${TESSALY_FAST_FLAGS})
  endif()
  list(APPEND TESSALY_CORE_OBJECTS $<TARGET_OBJECTS:tessaly_${Library}>)
endforeach()

# tessaly_core_copy(<name> [IMAGE_OPTIMISATION] <compile option>...): one
# object library of every product source, built once more with extra options
# and the product's definitions. The fuzz targets need the product
# instrumented for coverage, the benchmarks need it optimised as the image
# is (IMAGE_OPTIMISATION: cmake/Optimisation.cmake's flags, library by
# library) and without sanitizers.
function(tessaly_core_copy Name)
  cmake_parse_arguments(PARSE_ARGV 1 COPY "IMAGE_OPTIMISATION" "" "")
  set(Sources)
  set(Definitions)
  set(FastSources)
  foreach(Library IN LISTS TESSALY_CORE_LIBRARIES)
    list(TRANSFORM TESSALY_CORE_${Library}_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/
         OUTPUT_VARIABLE LibrarySources)
    list(APPEND Sources ${LibrarySources})
    list(APPEND Definitions $<TARGET_PROPERTY:tessaly_${Library},COMPILE_DEFINITIONS>)
    if(Library IN_LIST TESSALY_FAST_LIBRARIES)
      list(APPEND FastSources ${LibrarySources})
    endif()
  endforeach()
  add_library(${Name} OBJECT ${Sources})
  target_link_libraries(${Name} PUBLIC tessaly_flags)
  target_compile_definitions(${Name} PRIVATE ${Definitions})
  if(COPY_IMAGE_OPTIMISATION)
    target_compile_options(${Name} PRIVATE ${TESSALY_OPT_FLAGS} ${TESSALY_IMAGE_CODE_FLAGS})
    set_source_files_properties(${FastSources} TARGET_DIRECTORY ${Name}
      PROPERTIES COMPILE_OPTIONS "${TESSALY_FAST_FLAGS}")
  endif()
  target_compile_options(${Name} PRIVATE ${COPY_UNPARSED_ARGUMENTS})
endfunction()
