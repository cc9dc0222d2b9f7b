# The start-up suites that need no Qt: the one-copy check's meeting point and
# a restart's handover. Included by this folder and, in a sanitized build
# (which leaves the window out), by tests/CMakeLists.txt.
quillmere_add_test(window_meeting_point_test
  ${CMAKE_CURRENT_LIST_DIR}/meeting_point_test.cpp
  LABELS window startup LIBS quillmere_lifetime quillmere_startup)

quillmere_add_test(window_restart_handover_test
  ${CMAKE_CURRENT_LIST_DIR}/restart_handover_test.cpp
  LABELS window startup LIBS quillmere_lifetime)
