# Tests of the meeting room's chat, modes, own controls, pen and options
# pane; included by this folder's CMakeLists.txt.
zv_add_test(app_room_chat_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ChatMessage_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MeetingStateRules_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MemberNames_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PenSettings_test.cpp
  LIBS zv_app_test_support)

zv_add_gui_test(app_room_options_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ZVOptions_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MeetingChat_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MeetingModes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MeetingRoomLeave_test.cpp
  LIBS zv_app_test_support)

# Received lines of every size through the chat list and the room window.
zv_add_gui_test(app_room_chat_receive_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ChatReceive_test.cpp
  LIBS zv_app_test_support)

# The room window as Alice, the chair, with the real SDK object on the
# local meeting server, and Bob as a headless member.
zv_add_gui_test(app_room_chat_server_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MeetingRoomChat_server_test.cpp
  LIBS zv_app_test_support zv_server zv_auddev TIMEOUT 300)
target_include_directories(app_room_chat_server_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/sdk/core)

# Who a member is on the local meeting server: Alice's room window, guests
# as headless SDK objects (names cut to the server's fields among them),
# and a return of the meeting server.
zv_add_gui_test(app_room_identity_server_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MeetingRoomIdentity_server_test.cpp
  LIBS zv_app_test_support zv_server zv_auddev TIMEOUT 300)
target_include_directories(app_room_identity_server_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/sdk/core)
