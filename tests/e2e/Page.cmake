# End-to-end tests of partcheck's HTML page, included by CMakeLists.txt
# (label e2e). Each has a work directory of its own under page/; each page
# is read with html5lib against the JSON of the same check (page-test.sh):
#   e2e.page.sample
#       make check HTML= JSON= on the sample machine (x64): every partition
#       drawn as matching, the firmware files and the machine named.
#   e2e.page.el-torito
#       the same on memtest86+'s ISO and the ISO files of every media type.
#   e2e.page.claims
#       partcheck --html on the claims machine's run: the partition two
#       handles claim drawn as such, the handle that matches nothing apart.
#   e2e.page.sample.render, e2e.page.claims.render
#       headless Chromium's screenshot of each page, checked for its size
#       and for showing the bars; kept in page/*-render/ to look at.
set(E2E_PAGE_DRIVER ${CMAKE_CURRENT_SOURCE_DIR}/page-test.sh)
set(PageWork ${CMAKE_CURRENT_BINARY_DIR}/page)

add_test(NAME e2e.page.sample COMMAND bash ${E2E_PAGE_DRIVER} make-check ${CMAKE_SOURCE_DIR} ${PageWork}/sample
  ${E2E_GOLDEN}/check-sample.txt)
add_test(NAME e2e.page.el-torito COMMAND bash ${E2E_PAGE_DRIVER} el-torito ${CMAKE_SOURCE_DIR} ${PageWork}/el-torito
  ${E2E_GOLDEN}/check-el-torito.txt)
# e2e.page.sample shows make check HTML= itself, through make (the lock
# build-run); e2e.page.el-torito runs scripts/check.sh with make's settings.
set_tests_properties(e2e.page.sample e2e.page.el-torito PROPERTIES LABELS e2e TIMEOUT 400)
set_tests_properties(e2e.page.sample PROPERTIES RESOURCE_LOCK build-run COST ${TESSALY_TEST_FIRST_COST})
set_tests_properties(e2e.page.el-torito PROPERTIES ENVIRONMENT E2E_VIA=script)
set_tests_properties(e2e.page.sample PROPERTIES FIXTURES_SETUP e2e_page_sample)

add_test(NAME e2e.page.claims COMMAND bash ${E2E_PAGE_DRIVER} decoded $<TARGET_FILE:partcheck>
  ${CMAKE_CURRENT_BINARY_DIR}/claims ${PageWork}/claims 1 matches,duplicate)
set_tests_properties(e2e.page.claims PROPERTIES
  FIXTURES_REQUIRED e2e_claims FIXTURES_SETUP e2e_page_claims LABELS e2e TIMEOUT 60)

add_test(NAME e2e.page.sample.render COMMAND bash ${E2E_PAGE_DRIVER} render ${PageWork}/sample/check.html
  ${PageWork}/sample-render check-sample)
# Chromium keeps a browser and a renderer process busy: two cores.
set_tests_properties(e2e.page.sample.render PROPERTIES FIXTURES_REQUIRED e2e_page_sample LABELS e2e TIMEOUT 180
  PROCESSORS 2)
add_test(NAME e2e.page.claims.render COMMAND bash ${E2E_PAGE_DRIVER} render ${PageWork}/claims/check.html
  ${PageWork}/claims-render check-claims)
set_tests_properties(e2e.page.claims.render PROPERTIES FIXTURES_REQUIRED e2e_page_claims LABELS e2e TIMEOUT 180
  PROCESSORS 2)
