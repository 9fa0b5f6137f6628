# JUCE for the whole build tree, included from source/CMakeLists.txt (so that the plug-in's
# bundles land in build/source/Vantoli_artefacts, where scripts/install.sh looks).
#
# JUCE is compiled once per build tree, and everything links that one copy: the plug-in,
# the libraries under source/, the tools and the tests. Where the plug-in is built, its
# shared-code target (made by juce_add_plugin, in VantoliPlugin.cmake) compiles JUCE with
# the plug-in client's settings; the sanitizer builds have no plug-in and use a plain
# library. VST3 and LV2 hosting are in both, so the tests can load the built plug-in in
# process; the plug-in's own VST3 wrapper then takes the VST3 SDK from the shared code.
if(VANTOLI_WITH_PLUGIN)
    include(VantoliPlugin)
    set(VANTOLI_JUCE_LIBRARY Vantoli)
else()
    add_library(vantoli_juce_modules STATIC)
    set(VANTOLI_JUCE_LIBRARY vantoli_juce_modules)
endif()
target_link_libraries(${VANTOLI_JUCE_LIBRARY}
    PRIVATE ${VANTOLI_JUCE_MODULES}
    PUBLIC juce::juce_recommended_config_flags PkgConfig::JUCE_SYSLIBS ${VANTOLI_JUCE_PLATFORM_LIBS}
           Threads::Threads ${CMAKE_DL_LIBS})
target_compile_definitions(${VANTOLI_JUCE_LIBRARY} PUBLIC
    JUCE_WEB_BROWSER=1
    JUCE_USE_CURL=1
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_LV2=1)

# What our own code compiles and links against: the JUCE headers with the settings the
# modules were compiled with (the plug-in client's format switches stay with the plug-in).
add_library(vantoli_juce INTERFACE)
target_link_libraries(vantoli_juce INTERFACE ${VANTOLI_JUCE_LIBRARY})
target_include_directories(vantoli_juce INTERFACE $<TARGET_PROPERTY:${VANTOLI_JUCE_LIBRARY},INCLUDE_DIRECTORIES>)
target_compile_definitions(vantoli_juce INTERFACE
    $<FILTER:$<TARGET_PROPERTY:${VANTOLI_JUCE_LIBRARY},COMPILE_DEFINITIONS>,EXCLUDE,JucePlugin_Build_|JUCE_SHARED_CODE>)

# Two checks the sanitizer builds let go in JUCE, each for the one module where JUCE breaks
# the rule, so that crafted audio files reach our own checks:
# - shift-base: JUCE's FLAC reader widens each decoded sample with `src[j] << bitsToShift`
#   (juce_FlacAudioFormat.cpp), a left shift of a negative value for every negative
#   sample; undefined before C++20, an arithmetic shift in every compiler.
# - enum: JUCE's WAV reader names the channels of a file with more than 128 by counting up
#   from AudioChannelSet::discreteChannel0 into values beyond the ChannelType enum
#   (juce_WavAudioFormat.cpp, getChannelLayoutFromMask), which AudioChannelSet::addChannel
#   (juce_audio_basics) only uses as a bit number.
if(VANTOLI_ASAN)
    set_source_files_properties(${JUCE_MODULES_DIR}/juce_audio_formats/juce_audio_formats.cpp
        TARGET_DIRECTORY ${VANTOLI_JUCE_LIBRARY} PROPERTIES COMPILE_OPTIONS -fno-sanitize=shift-base)
    set_source_files_properties(${JUCE_MODULES_DIR}/juce_audio_basics/juce_audio_basics.cpp
        TARGET_DIRECTORY ${VANTOLI_JUCE_LIBRARY} PROPERTIES COMPILE_OPTIONS -fno-sanitize=enum)
endif()
