# The Debian package (cpack -G DEB, see scripts/package): what cmake --install
# puts under /usr, with dependencies from the program's shared libraries
# (dpkg-shlibdeps) plus the programs, fonts and media plugins it relies on.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvinta)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Norquill)
set(CPACK_PACKAGE_CONTACT ${KORVINTA_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${KORVINTA_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "subtitle and dub online or local videos in Chinese")
# CPack puts the summary first, as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Korvinta (视频字幕) downloads a video or its captions with yt-dlp, extracts or
recognises its subtitles, has them tidied and translated into Simplified
Chinese, dubs them with a local text-to-speech model and exports the video
with burned-in subtitles and a logo through ffmpeg.")
# ffmpeg and ffprobe do the media work; Noto CJK draws the Chinese text of the
# page and of burned-in subtitles; the GStreamer plugins let the web view play
# the preview (H.264 and AAC come from gstreamer1.0-libav; the web view hands a
# video's embedded text tracks to its WebVTT encoder from gstreamer1.0-plugins-bad,
# and without it an MKV with subtitle tracks often fails to load). yt-dlp is only
# recommended: the application can download a newer one itself. The speech
# recogniser it downloads (whisper.cpp's Linux build) brings its own libraries
# but needs the system's OpenMP runtime, libgomp.so.1.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "ffmpeg, fonts-noto-cjk, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-libav, libgomp1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "yt-dlp, gstreamer1.0-gl")
include(CPack)
