# Lays Vantor's GNOME Shell extension out for the shell installed here: the logic
# (vantor-shell.js) and the entry file that shell loads as extension.js, extension.js for
# GNOME Shell 43 and 44, extension-45.js from 45 on, with the versions in metadata.json to match.
#   cmake -DVANTOR_EXTENSION_DIR=<folder> -P install.cmake       (the tests)
#   install(SCRIPT ...) from the project: <prefix>/share/gnome-shell/extensions/<uuid>
set(source "${CMAKE_CURRENT_LIST_DIR}")
set(uuid "vantor-shell@vantor.com")
if(NOT VANTOR_EXTENSION_DIR)
  set(VANTOR_EXTENSION_DIR "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/gnome-shell/extensions/${uuid}")
endif()
set(major 0)
execute_process(COMMAND gnome-shell --version OUTPUT_VARIABLE shell ERROR_QUIET RESULT_VARIABLE failed)
if(NOT failed AND shell MATCHES "([0-9]+)\\.")
  set(major "${CMAKE_MATCH_1}")
endif()
file(MAKE_DIRECTORY "${VANTOR_EXTENSION_DIR}")
file(COPY "${source}/vantor-shell.js" DESTINATION "${VANTOR_EXTENSION_DIR}")
file(READ "${source}/metadata.json" metadata)
if(major GREATER_EQUAL 45)
  file(READ "${source}/extension-45.js" entry)
  string(REGEX REPLACE "\"shell-version\": \\[[^]]*\\]" "\"shell-version\": [\"45\", \"46\", \"47\", \"48\"]"
                       metadata "${metadata}")
else()
  file(READ "${source}/extension.js" entry)
endif()
file(WRITE "${VANTOR_EXTENSION_DIR}/extension.js" "${entry}")
file(WRITE "${VANTOR_EXTENSION_DIR}/metadata.json" "${metadata}")
message(STATUS "GNOME Shell extension ${uuid} (for GNOME Shell ${major}): ${VANTOR_EXTENSION_DIR}")
