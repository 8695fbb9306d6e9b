# Installation: cmake --install BUILD --prefix P puts
#   the programs                       in P/bin
#   the shipped defaults (netcfg.dat, aclient.dat, app.ini and a
#     ZVSDKConfig.dat without keys)    in P/share/zvmeeting
#   the call libraries, when built     in P/lib/zvmeeting
#   the desktop entry, the icons (hicolor), the AppStream metainfo and the
#   man pages                          in their freedesktop places under P/share.
# The programs look for their files beside themselves, then in
# $XDG_CONFIG_HOME/zvmeeting, then in P/share/zvmeeting (see
# av_com/comHelper/ZVDataDirs.h), so an installed program needs nothing of
# the build tree.  Each folder installs its own programs with
# zv_install_programs; this file installs what belongs to no target.
include(GNUInstallDirs)

# The folders cmake --install makes: 0755 whatever the installer's umask
# (under umask 000 they would be writable by everyone).  Set before any
# install() rule, which takes it when the rule is made.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Fixed, not GNUInstallDirs' multiarch library folder: the programs look in
# <prefix>/lib/zvmeeting beside <prefix>/bin.
set(ZV_INSTALL_DATA_DIR ${CMAKE_INSTALL_DATADIR}/zvmeeting)
set(ZV_INSTALL_CALL_LIB_DIR lib/zvmeeting)

# zv_install_programs(<target>...): programs a user runs, into P/bin.
function(zv_install_programs)
  install(TARGETS ${ARGN} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# zv_install_defaults(<file>...): read-only defaults, into P/share/zvmeeting.
function(zv_install_defaults)
  install(FILES ${ARGN} DESTINATION ${ZV_INSTALL_DATA_DIR} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

set(ZV_DESKTOP_DIR ${PROJECT_SOURCE_DIR}/app/desktop)
set(ZV_APPSTREAM_ID io.github.zvmeeting.zvmeeting)
zv_install_defaults(${PROJECT_SOURCE_DIR}/sdk/core/defaults/ZVSDKConfig.dat)
install(FILES ${ZV_DESKTOP_DIR}/zvmeeting.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${ZV_DESKTOP_DIR}/${ZV_APPSTREAM_ID}.metainfo.xml
               ${PROJECT_BINARY_DIR}/desktop/${ZV_APPSTREAM_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/desktop/${ZV_APPSTREAM_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${ZV_DESKTOP_DIR}/icons/zvmeeting-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME zvmeeting.png)
endforeach()
install(FILES ${ZV_DESKTOP_DIR}/icons/zvmeeting.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(page zvmeeting.1 zvdemo.1)
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${page}.in ${PROJECT_BINARY_DIR}/man/${page} @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
