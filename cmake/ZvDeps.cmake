# Every third-party library of the project, found once.  Each is an imported
# target under ZV:: that the folders link by name; none is looked up anywhere
# else.  All come from Debian packages (scripts/packages.d).

find_package(PkgConfig REQUIRED)

# zv_pkg_target(<name> <pkg-config modules>...): ZV::<name> from pkg-config.
function(zv_pkg_target name)
  pkg_check_modules(ZV_PKG_${name} REQUIRED IMPORTED_TARGET GLOBAL ${ARGN})
  add_library(ZV::${name} ALIAS PkgConfig::ZV_PKG_${name})
endfunction()

# FFmpeg: codecs and their utilities everywhere; the container reader and
# the scaler only in tests and benchmarks, as references.
zv_pkg_target(avcodec libavcodec libavutil)
zv_pkg_target(avformat libavformat libavcodec libavutil)
zv_pkg_target(swscale libswscale libavutil)
zv_pkg_target(x264 x264)
zv_pkg_target(speex speex)
zv_pkg_target(speexdsp speexdsp)
zv_pkg_target(portaudio portaudio-2.0)
zv_pkg_target(lzma liblzma)
zv_pkg_target(ogg ogg)

# json-c ships a CMake package; libyuv and zlib are found by header and
# library (libyuv has no pkg-config file on Debian).
find_package(json-c CONFIG REQUIRED)
add_library(ZV::jsonc ALIAS json-c::json-c)

find_path(ZV_LIBYUV_INCLUDE_DIR libyuv.h REQUIRED)
find_library(ZV_LIBYUV_LIBRARY NAMES yuv REQUIRED)
add_library(zv_libyuv INTERFACE IMPORTED GLOBAL)
target_include_directories(zv_libyuv INTERFACE ${ZV_LIBYUV_INCLUDE_DIR})
target_link_libraries(zv_libyuv INTERFACE ${ZV_LIBYUV_LIBRARY})
add_library(ZV::yuv ALIAS zv_libyuv)

find_package(ZLIB REQUIRED)
add_library(ZV::zlib ALIAS ZLIB::ZLIB)

# TLS of the HTTP client (https:// web API addresses).
find_package(OpenSSL REQUIRED)
add_library(ZV::ssl ALIAS OpenSSL::SSL)
