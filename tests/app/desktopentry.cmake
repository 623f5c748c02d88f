# The installed desktop entry and icons: installed under a prefix whose folder names hold a blank, a
# double quote, "$", "`" and "%", the entry's Exec is one quoted argument that names the installed
# program, the desktop's validator accepts the entry, and every icon size is in place. A backslash
# (which cmake's own install does not take in a prefix) is checked on the entry alone.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... [-DVALIDATOR=desktop-file-validate] -P desktopentry.cmake

file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/Program Files/it's \"ours\" $HOME `x` 100%")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}" RESULT_VARIABLE installed
                OUTPUT_QUIET ERROR_VARIABLE installError)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "install failed: ${installError}")
endif()

# The program an entry's Exec starts, read as a launcher reads it: one quoted argument, the
# entry's string escapes, then the quoted argument's, then the doubled "%".
function(program_of_entry entry out)
  file(STRINGS "${entry}" execLines REGEX "^Exec=")
  list(LENGTH execLines execCount)
  if(NOT execCount EQUAL 1)
    message(FATAL_ERROR "expected one Exec line, found: ${execLines}")
  endif()
  string(REGEX REPLACE "^Exec=" "" exec "${execLines}")
  if(NOT exec MATCHES "^\".*\"$")
    message(FATAL_ERROR "Exec is not one quoted argument: ${exec}")
  endif()
  string(REGEX REPLACE "^\"(.*)\"$" "\\1" argument "${exec}")
  string(REPLACE "\\\\" "\\" argument "${argument}")
  string(REGEX REPLACE "\\\\([\"`$\\\\])" "\\1" argument "${argument}")
  string(REPLACE "%%" "%" argument "${argument}")
  set(${out} "${argument}" PARENT_SCOPE)
endfunction()

set(entry "${prefix}/share/applications/tivra.desktop")
program_of_entry("${entry}" argument)
file(GLOB_RECURSE installedPrograms LIST_DIRECTORIES false "${prefix}/*/tivra")
list(LENGTH installedPrograms programCount)
if(NOT programCount EQUAL 1)
  message(FATAL_ERROR "expected one installed program, found: ${installedPrograms}")
endif()
if(NOT argument STREQUAL installedPrograms)
  message(FATAL_ERROR "Exec names '${argument}', the program is '${installedPrograms}'")
endif()

if(VALIDATOR)
  execute_process(COMMAND "${VALIDATOR}" "${entry}" RESULT_VARIABLE valid OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(NOT valid EQUAL 0 OR NOT said STREQUAL "")
    message(FATAL_ERROR "desktop-file-validate: ${said}")
  endif()
endif()

foreach(icon scalable/apps/tivra.svg 16x16/apps/tivra.png 32x32/apps/tivra.png 48x48/apps/tivra.png
             64x64/apps/tivra.png 128x128/apps/tivra.png 256x256/apps/tivra.png)
  if(NOT EXISTS "${prefix}/share/icons/hicolor/${icon}")
    message(FATAL_ERROR "icon missing: ${icon}")
  endif()
endforeach()

# A backslash as well, on the entry alone.
set(odd "/opt/a\\b \"c\" $d `e` 50%/tivra")
execute_process(COMMAND ${CMAKE_COMMAND} "-DTIVRA_INSTALLED_PROGRAM=${odd}"
                        -DTIVRA_DESKTOP_TEMPLATE=${SOURCE_DIR}/data/tivra.desktop.in
                        -DTIVRA_DESKTOP_FILE=${WORK_DIR}/odd.desktop -P ${SOURCE_DIR}/data/desktopentry.cmake
                RESULT_VARIABLE written)
program_of_entry("${WORK_DIR}/odd.desktop" oddArgument)
if(NOT written EQUAL 0 OR NOT oddArgument STREQUAL odd)
  message(FATAL_ERROR "Exec names '${oddArgument}' for '${odd}'")
endif()
if(VALIDATOR)
  execute_process(COMMAND "${VALIDATOR}" "${WORK_DIR}/odd.desktop" RESULT_VARIABLE valid OUTPUT_VARIABLE said
                  ERROR_VARIABLE said)
  if(NOT valid EQUAL 0 OR NOT said STREQUAL "")
    message(FATAL_ERROR "desktop-file-validate: ${said}")
  endif()
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
