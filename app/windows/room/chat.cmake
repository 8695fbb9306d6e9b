# The meeting room's chat, modes, own controls, pen and the audio and video
# options pane; included by this folder's CMakeLists.txt.
target_sources(zv_app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ChatMessage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ChatTargetModel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MeetingChat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MeetingModes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MeetingStateRules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PenSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZVOptions.cpp)
zv_expose_headers(zv_app ${CMAKE_CURRENT_LIST_DIR})
