# JUCE from Debian's juce-modules-source. Debian's repack drops JUCE's bundled codecs, so
# every target that compiles JUCE links the system copies itself.
find_package(JUCE 7.0.5 CONFIG REQUIRED)
pkg_check_modules(JUCE_SYSLIBS REQUIRED IMPORTED_TARGET
    zlib flac vorbis vorbisenc vorbisfile ogg libpng libjpeg)

# The window's web view and the TONE3000 client's HTTP: WebKitGTK and libcurl on Linux,
# the system's own on macOS.
set(VANTOLI_JUCE_PLATFORM_LIBS)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(VANTOLI_JUCE_PLATFORM_LIBS juce::pkgconfig_JUCE_BROWSER_LINUX_DEPS juce::pkgconfig_JUCE_CURL_LINUX_DEPS)
endif()

set(VANTOLI_JUCE_MODULES
    juce::juce_audio_utils
    juce::juce_audio_processors
    juce::juce_audio_formats
    juce::juce_dsp
    juce::juce_gui_extra
    juce::juce_cryptography)
