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

# Settings shared by every JUCE build of ours (plug-in and the library below).
set(VANTOLI_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=1
    JUCE_USE_CURL=1
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

set(VANTOLI_JUCE_MODULES
    juce::juce_audio_utils
    juce::juce_audio_processors
    juce::juce_audio_formats
    juce::juce_dsp
    juce::juce_gui_extra
    juce::juce_cryptography)

# JUCE compiled once for the tools and tests, with VST3 and LV2 hosting so tests can
# load the built plug-in in process. The plug-in target compiles its own copy, since it
# needs the plug-in client's settings.
add_library(vantoli_juce STATIC)
target_link_libraries(vantoli_juce
    PRIVATE ${VANTOLI_JUCE_MODULES}
    PUBLIC juce::juce_recommended_config_flags PkgConfig::JUCE_SYSLIBS ${VANTOLI_JUCE_PLATFORM_LIBS}
           Threads::Threads ${CMAKE_DL_LIBS})
target_compile_definitions(vantoli_juce PUBLIC
    ${VANTOLI_JUCE_DEFINITIONS}
    JUCE_STANDALONE_APPLICATION=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_LV2=1)
target_include_directories(vantoli_juce INTERFACE $<TARGET_PROPERTY:vantoli_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(vantoli_juce INTERFACE $<TARGET_PROPERTY:vantoli_juce,COMPILE_DEFINITIONS>)

# Two checks the sanitizer builds let go in JUCE, each for the one module where JUCE breaks
# the rule, so that crafted audio files reach our own checks:
# - shift-base: JUCE's FLAC reader widens each decoded sample with `src[j] << bitsToShift`
#   (juce_FlacAudioFormat.cpp), a left shift of a negative value for every negative
#   sample; undefined before C++20, an arithmetic shift in every compiler.
# - enum: JUCE's WAV reader names the channels of a file with more than 128 by counting up
#   from AudioChannelSet::discreteChannel0 into values beyond the ChannelType enum
#   (juce_WavAudioFormat.cpp, getChannelLayoutFromMask), which AudioChannelSet::addChannel
#   (juce_audio_basics) only uses as a bit number.
if(VANTOLI_ASAN OR VANTOLI_FUZZ)
    set_source_files_properties(${JUCE_MODULES_DIR}/juce_audio_formats/juce_audio_formats.cpp
        TARGET_DIRECTORY vantoli_juce PROPERTIES COMPILE_OPTIONS -fno-sanitize=shift-base)
    set_source_files_properties(${JUCE_MODULES_DIR}/juce_audio_basics/juce_audio_basics.cpp
        TARGET_DIRECTORY vantoli_juce PROPERTIES COMPILE_OPTIONS -fno-sanitize=enum)
endif()
