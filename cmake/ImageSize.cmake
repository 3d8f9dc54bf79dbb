# Prints the size of a PE image and of each of its sections. Run after the
# image is linked:
#   cmake -DIMAGE=<image.efi> -P ImageSize.cmake
# Raw is what the file holds for a section, virtual what it takes in memory.
# The header is read by pe-header.sh beside this file.
if(NOT DEFINED IMAGE OR NOT EXISTS "${IMAGE}")
  message(FATAL_ERROR "ImageSize.cmake: no image: IMAGE=${IMAGE}")
endif()

execute_process(COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/pe-header.sh ${IMAGE}
  OUTPUT_VARIABLE Fields RESULT_VARIABLE Status)
if(NOT Status EQUAL 0)
  message(FATAL_ERROR "ImageSize.cmake: ${IMAGE} is not a PE image")
endif()
string(REGEX MATCH "file_size ([0-9]+)" Match "${Fields}")
set(FileSize ${CMAKE_MATCH_1})
string(REGEX MATCH "\nsections ([0-9]+)" Match "${Fields}")
set(Sections ${CMAKE_MATCH_1})

get_filename_component(Name "${IMAGE}" NAME)
math(EXPR KiB "${FileSize} / 1024")
math(EXPR Tenths "(${FileSize} % 1024) * 10 / 1024")
set(Report "${Name}: ${FileSize} bytes (${KiB}.${Tenths} KiB), ${Sections} sections")
string(REGEX MATCHALL "section [^\n]+" Rows "${Fields}")
foreach(Row IN LISTS Rows)
  # section NAME VIRTUAL_SIZE VIRTUAL_ADDRESS RAW_SIZE RAW_OFFSET CHARACTERISTICS
  string(REPLACE " " ";" Row "${Row}")
  list(GET Row 1 SectionName)
  list(GET Row 2 Virtual)
  list(GET Row 4 Raw)
  string(APPEND Report "\n  ${SectionName}\tvirtual ${Virtual}\traw ${Raw}")
endforeach()
message(NOTICE "${Report}")
