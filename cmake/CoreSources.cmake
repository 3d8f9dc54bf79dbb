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
# very objects, and a test image takes the libraries it needs. Every source
# (TESSALY_CORE_SOURCES) and each library's definitions, which a directory
# may add later (TESSALY_CORE_DEFINITIONS), are also kept for
# tessaly_core_copy.
set(TESSALY_CORE_OBJECTS)
set(TESSALY_CORE_SOURCES)
set(TESSALY_CORE_DEFINITIONS)
foreach(Library IN LISTS TESSALY_CORE_LIBRARIES)
  list(TRANSFORM TESSALY_CORE_${Library}_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/
       OUTPUT_VARIABLE Sources)
  add_library(tessaly_${Library} OBJECT ${Sources})
  target_link_libraries(tessaly_${Library} PUBLIC tessaly_flags)
  list(APPEND TESSALY_CORE_OBJECTS $<TARGET_OBJECTS:tessaly_${Library}>)
  list(APPEND TESSALY_CORE_SOURCES ${Sources})
  list(APPEND TESSALY_CORE_DEFINITIONS $<TARGET_PROPERTY:tessaly_${Library},COMPILE_DEFINITIONS>)
endforeach()

# tessaly_core_copy(<name> [IMAGE_OPTIMISATION] <compile option>...): one
# object library of every product source, built once more with extra options
# and the product's definitions. The fuzz targets need the product
# instrumented for coverage, the benchmarks need it optimised as the image
# is (IMAGE_OPTIMISATION: cmake/Optimisation.cmake's flags) and without
# sanitizers.
function(tessaly_core_copy Name)
  cmake_parse_arguments(PARSE_ARGV 1 COPY "IMAGE_OPTIMISATION" "" "")
  add_library(${Name} OBJECT ${TESSALY_CORE_SOURCES})
  target_link_libraries(${Name} PUBLIC tessaly_flags)
  target_compile_definitions(${Name} PRIVATE ${TESSALY_CORE_DEFINITIONS})
  if(COPY_IMAGE_OPTIMISATION)
    target_compile_options(${Name} PRIVATE ${TESSALY_OPT_FLAGS} ${TESSALY_IMAGE_CODE_FLAGS})
  endif()
  target_compile_options(${Name} PRIVATE ${COPY_UNPARSED_ARGUMENTS})
endfunction()
