# Writes the page as the service serves it: the three files served as they
# are, and the two scripts and two style sheets each joined from its folder in
# the order the folder's files.txt gives, every source file opened by a
# comment naming it.
# Nothing else stays in the output folder, so a source folder is never served.
#
#   cmake -D WEB_SOURCE=<app/web> -D WEB_OUT=<build/bin/web> -P join.cmake
#
# Run by the build (app/web/CMakeLists.txt) and by the page tests' harness, so
# both serve the same bytes. A file is replaced only when its bytes change,
# and by a rename, so a service that is serving meanwhile never reads half a
# file.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED WEB_SOURCE OR NOT DEFINED WEB_OUT)
  message(FATAL_ERROR "join.cmake: WEB_SOURCE and WEB_OUT must be given")
endif()

set(served_as_is index.html icon.png icon.svg)
# Each joined file as served, and the folder it is joined from.
set(joined_files app.js preferences.js style.css preferences.css)
set(folder_of_app.js app)
set(folder_of_preferences.js preferences)
set(folder_of_style.css style)
set(folder_of_preferences.css preferences-style)

# The names files.txt lists, in order; a source file in the folder that the
# list leaves out is an error, since it would silently never reach the page.
function(web_sources script extension out_var)
  set(folder ${WEB_SOURCE}/${script})
  file(STRINGS ${folder}/files.txt lines)
  set(names)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    if(NOT EXISTS ${folder}/${line})
      message(FATAL_ERROR "join.cmake: ${script}/files.txt lists ${line}, which does not exist")
    endif()
    if(line IN_LIST names)
      message(FATAL_ERROR "join.cmake: ${script}/files.txt lists ${line} twice")
    endif()
    list(APPEND names ${line})
  endforeach()
  file(GLOB present RELATIVE ${folder} ${folder}/*.${extension})
  foreach(name IN LISTS present)
    if(NOT name IN_LIST names)
      message(FATAL_ERROR "join.cmake: ${script}/${name} is not listed in ${script}/files.txt")
    endif()
  endforeach()
  set(${out_var} ${names} PARENT_SCOPE)
endfunction()

# Replaces target with staged when their bytes differ; removes staged else.
function(web_replace staged target)
  if(EXISTS ${target})
    file(SHA256 ${staged} new_hash)
    file(SHA256 ${target} old_hash)
    if(new_hash STREQUAL old_hash)
      file(REMOVE ${staged})
      return()
    endif()
  endif()
  file(RENAME ${staged} ${target})
endfunction()

file(MAKE_DIRECTORY ${WEB_OUT})

foreach(joined IN LISTS joined_files)
  set(script ${folder_of_${joined}})
  get_filename_component(extension ${joined} LAST_EXT)
  string(SUBSTRING ${extension} 1 -1 extension)
  web_sources(${script} ${extension} names)
  if(extension STREQUAL "js")
    # One strict script, as the page always loaded it.
    set(text "'use strict';\n")
  else()
    set(text "")
  endif()
  foreach(name IN LISTS names)
    file(READ ${WEB_SOURCE}/${script}/${name} body)
    if(NOT body MATCHES "\n$")
      string(APPEND body "\n")
    endif()
    if(extension STREQUAL "js")
      string(APPEND text "// app/web/${script}/${name}\n${body}")
    else()
      string(APPEND text "/* app/web/${script}/${name} */\n${body}")
    endif()
  endforeach()
  string(RANDOM LENGTH 8 tag)
  set(staged ${WEB_OUT}/.${joined}.${tag})
  file(WRITE ${staged} "${text}")
  web_replace(${staged} ${WEB_OUT}/${joined})
endforeach()

foreach(name IN LISTS served_as_is)
  string(RANDOM LENGTH 8 tag)
  set(staged ${WEB_OUT}/.${name}.${tag})
  file(COPY_FILE ${WEB_SOURCE}/${name} ${staged})
  web_replace(${staged} ${WEB_OUT}/${name})
endforeach()

# Whatever else an older build copied here (the source folders among it).
set(served ${served_as_is} ${joined_files})
file(GLOB entries RELATIVE ${WEB_OUT} LIST_DIRECTORIES true ${WEB_OUT}/*)
foreach(entry IN LISTS entries)
  # Skips another run's file being staged right now.
  if(NOT entry IN_LIST served AND NOT entry MATCHES "^\\.[a-z.]+\\.[A-Za-z0-9]+$")
    file(REMOVE_RECURSE ${WEB_OUT}/${entry})
  endif()
endforeach()
