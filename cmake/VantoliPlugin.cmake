# The plug-in: JUCE's shared-code target `Vantoli` (which compiles JUCE for the whole build
# tree, see VantoliJuce.cmake) and one target per format, Vantoli_VST3 and so on, which
# source/CMakeLists.txt links to our libraries.

# The plug-in's identity. Hosts tie saved projects to these values: never change them.
if(APPLE)
    set(VANTOLI_FORMATS AU VST3 Standalone)
else()
    set(VANTOLI_FORMATS VST3 LV2 Standalone)
endif()
set(VANTOLI_LV2_URI "https://vantoli.audio/plugins/vantoli")

juce_add_plugin(Vantoli
    PRODUCT_NAME "Vantoli"
    VERSION ${PROJECT_VERSION}
    COMPANY_NAME "Vantoli"
    COMPANY_WEBSITE "https://vantoli.audio"
    BUNDLE_ID "audio.vantoli.vantoli"
    PLUGIN_MANUFACTURER_CODE Vntl
    PLUGIN_CODE Vnt1
    FORMATS ${VANTOLI_FORMATS}
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
    COPY_PLUGIN_AFTER_BUILD FALSE
    VST3_CATEGORIES Fx Distortion
    AU_MAIN_TYPE kAudioUnitType_Effect
    AU_EXPORT_PREFIX VantoliAU
    LV2URI ${VANTOLI_LV2_URI}
    NEEDS_WEB_BROWSER TRUE
    NEEDS_CURL TRUE)

# Debian's JUCE ignores the LV2URI argument unless the macro is defined up front.
target_compile_definitions(Vantoli PUBLIC JucePlugin_LV2URI="${VANTOLI_LV2_URI}")

# JUCE's Linux web view opens GTK and WebKitGTK by their unversioned names, which only the
# -dev packages provide. The binaries also look in "library-links" beside themselves (and,
# for the Standalone in a bin folder, in lib/vantoli beside that), where the installer and
# the window put links with those names to the versioned libraries.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    foreach(format VST3 LV2 Standalone)
        if(TARGET Vantoli_${format})
            set_target_properties(Vantoli_${format} PROPERTIES
                BUILD_RPATH "$ORIGIN/library-links;$ORIGIN/../lib/vantoli/library-links")
            # The folder must exist before the binary loads: the dynamic linker remembers
            # a folder of the run path it found missing and never looks there again.
            add_custom_command(TARGET Vantoli_${format} POST_BUILD
                COMMAND ${CMAKE_COMMAND} -E make_directory $<TARGET_FILE_DIR:Vantoli_${format}>/library-links)
        endif()
    endforeach()
endif()

# Copies vantoli-webview (source/webview) beside TARGET's binary after each build of it.
function(vantoli_put_webview_beside target)
    add_dependencies(${target} vantoli-webview)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:vantoli-webview> $<TARGET_FILE_DIR:${target}>/)
endfunction()
