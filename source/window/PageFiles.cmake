# The page's files, from the one list ui/page-files.txt. Sets
#   VANTOLI_PAGE_FILES  the files to compile in: the listed ones, with index.html
#                       replaced by a copy whose references carry "?v=VERSION";
#   VANTOLI_PAGE_GENERATED_DIR  the folder of that copy and of PageFileList.h (the
#                       bare names and the version, for the resource lookup).
# VERSION is the first 12 hex digits of a SHA-256 over the listed files' names and
# contents. CMake reads every listed file, so editing any of them configures again
# and the compiled-in page follows.

set(page_folder ${PROJECT_SOURCE_DIR}/ui)
set(VANTOLI_PAGE_GENERATED_DIR ${CMAKE_CURRENT_BINARY_DIR}/page)
file(STRINGS ${page_folder}/page-files.txt page_entries REGEX "^[^#]")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${page_folder}/page-files.txt)

set(VANTOLI_PAGE_FILES)
set(page_names)
set(page_digests)
foreach(entry IN LISTS page_entries)
    set(file ${page_folder}/${entry})
    if(NOT EXISTS ${file})
        message(FATAL_ERROR "ui/page-files.txt lists ${entry}, which is not in ui/")
    endif()
    get_filename_component(name ${entry} NAME)
    if(name IN_LIST page_names)
        message(FATAL_ERROR "ui/page-files.txt lists two files called ${name}; the page asks for files by bare name")
    endif()
    list(APPEND page_names ${name})
    file(SHA256 ${file} digest)
    string(APPEND page_digests "${name} ${digest}\n")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    if(NOT name STREQUAL "index.html")
        list(APPEND VANTOLI_PAGE_FILES ${file})
    endif()
endforeach()
if(NOT "index.html" IN_LIST page_names)
    message(FATAL_ERROR "ui/page-files.txt does not list index.html")
endif()
string(SHA256 page_version "${page_digests}")
string(SUBSTRING ${page_version} 0 12 page_version)

# index.html refers to each of the other files exactly once, by bare name.
file(READ ${page_folder}/index.html page_html)
foreach(name IN LISTS page_names)
    if(name STREQUAL "index.html")
        continue()
    endif()
    string(FIND "${page_html}" "\"${name}\"" first)
    string(FIND "${page_html}" "\"${name}\"" last REVERSE)
    if(first EQUAL -1 OR NOT first EQUAL last)
        message(FATAL_ERROR "ui/index.html must refer to ${name} exactly once, as \"${name}\"")
    endif()
    string(REPLACE "\"${name}\"" "\"${name}?v=${page_version}\"" page_html "${page_html}")
endforeach()
file(WRITE ${VANTOLI_PAGE_GENERATED_DIR}/index.html.new "${page_html}")
file(COPY_FILE ${VANTOLI_PAGE_GENERATED_DIR}/index.html.new ${VANTOLI_PAGE_GENERATED_DIR}/index.html ONLY_IF_DIFFERENT)
file(REMOVE ${VANTOLI_PAGE_GENERATED_DIR}/index.html.new)
list(PREPEND VANTOLI_PAGE_FILES ${VANTOLI_PAGE_GENERATED_DIR}/index.html)

list(TRANSFORM page_names PREPEND "\"")
list(TRANSFORM page_names APPEND "\", ")
string(JOIN "" page_name_list ${page_names})
file(CONFIGURE OUTPUT ${VANTOLI_PAGE_GENERATED_DIR}/PageFileList.h CONTENT
"// Made by source/window/PageFiles.cmake from ui/page-files.txt.
#pragma once

namespace vantoli::webui::generated
{
inline constexpr const char* pageFileNames[] = { ${page_name_list}};
inline constexpr const char* pageVersion = \"${page_version}\";
} // namespace vantoli::webui::generated
")
