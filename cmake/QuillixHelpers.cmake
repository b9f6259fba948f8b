# quillix_show_folder(target scope folder): lets `target` include the headers of one source folder
# as "folder/name.h", and no other folder's: each folder is shown through a folder of its own under
# the build tree that holds only a link to it.
function(quillix_show_folder target scope folder)
  set(view ${CMAKE_BINARY_DIR}/folder-views/${folder})
  if(NOT EXISTS ${view}/${folder})
    file(MAKE_DIRECTORY ${view})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${view}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${target} ${scope} ${view})
endfunction()

# quillix_folder_library(folder [SOURCES...]): the static library quillix_<folder> of one source
# folder. Whatever links it sees the folder's headers; the library itself sees only its own and
# those of the libraries it links, so an include of a folder above it does not compile.
function(quillix_folder_library folder)
  add_library(quillix_${folder} STATIC ${ARGN})
  quillix_show_folder(quillix_${folder} PUBLIC ${folder})
endfunction()

# quillix_add_test(NAME name SOURCES ... LABELS ... [LIBS ...] [TIMEOUT seconds])
# One GoogleTest program; every test in it carries the given CTest labels and time-out (120 s
# unless given).
# Label "threaded" marks the programs that also run under ThreadSanitizer.
if(QUILLIX_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

function(quillix_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LABELS;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(QUILLIX_SANITIZE STREQUAL "thread" AND NOT "threaded" IN_LIST T_LABELS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  # A test links the library of the folder it tests (tests/capture: quillix_capture) and whatever
  # else it names; it sees only the headers of what it links, and its own folder's.
  get_filename_component(tested_folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  if(TARGET quillix_${tested_folder})
    target_link_libraries(${T_NAME} PRIVATE quillix_${tested_folder})
  else()
    # Tests of the whole program (fixtures, live capture, the tools) link all of it.
    target_link_libraries(${T_NAME} PRIVATE quillix_core)
    if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${tested_folder})
      quillix_show_folder(${T_NAME} PRIVATE ${tested_folder})
    endif()
  endif()
  quillix_show_folder(${T_NAME} PRIVATE tests)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${T_NAME} PRIVATE QUILLIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                               QUILLIX_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
  gtest_discover_tests(${T_NAME} TEST_LIST ${T_NAME}_TESTS DISCOVERY_TIMEOUT 60
                       WORKING_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  # Labels and time-outs are set after discovery: a list does not survive being passed through
  # its PROPERTIES, and TIMEOUT there is taken for the discovery's own time-out.
  set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_labels.cmake)
  file(WRITE ${label_script}
       "foreach(test IN LISTS ${T_NAME}_TESTS)\n  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${T_LABELS}\" TIMEOUT ${T_TIMEOUT})\nendforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
endfunction()

# quillix_add_fuzzer(NAME name SOURCES ...): a libFuzzer target, built only with QUILLIX_FUZZ.
function(quillix_add_fuzzer)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${F_NAME} PRIVATE quillix_core ${F_LIBS})
  quillix_show_folder(${F_NAME} PRIVATE tests)
  set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
endfunction()

# Adds every subfolder of the current folder that has a CMakeLists.txt, so that a new tool or
# test folder needs no edit elsewhere.
function(quillix_add_all_subdirectories)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child ${children})
    if(EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# quillix_browser_host_manifests(HOST_PATH OUT_DIR): writes the browser host's manifests, naming the
# host program by its absolute path HOST_PATH, into OUT_DIR/chromium (for Chromium and Google
# Chrome) and OUT_DIR/firefox, each as org.quillix_dodar.browser_host.json; a package installs them
# into /etc/chromium/native-messaging-hosts, /etc/opt/chrome/native-messaging-hosts and
# /usr/lib/mozilla/native-messaging-hosts. scripts/install-browser-host.sh fills the same
# templates for one user.
function(quillix_browser_host_manifests HOST_PATH OUT_DIR)
  set(templates ${CMAKE_SOURCE_DIR}/tools/quillix-browser-host/manifests)
  foreach(browser chromium firefox)
    configure_file(${templates}/${browser}.json.in ${OUT_DIR}/${browser}/org.quillix_dodar.browser_host.json @ONLY)
  endforeach()
endfunction()
