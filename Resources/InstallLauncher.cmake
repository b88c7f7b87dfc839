# Run by `cmake --install`: writes the application entry with the installed program's full path,
# so the desktop starts it also where the program's folder is not on the PATH (~/.local/bin), and
# at whatever prefix the install was given. Expects VANTOR_LAUNCHER_IN and VANTOR_LAUNCHER_OUT.
set(program "${CMAKE_INSTALL_PREFIX}/bin/vantor")
# The path as one argument in double quotes, where " ` $ and \ take a backslash; then the
# escapes of a string value, which double every backslash; then a literal % doubled.
string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" quoted "${program}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
set(VANTOR_EXEC "\"${quoted}\"")
# GLib looks for the first word of Exec before it turns %% into %: env is found, and runs it.
if(program MATCHES "%")
  set(VANTOR_EXEC "env ${VANTOR_EXEC}")
endif()
configure_file("${VANTOR_LAUNCHER_IN}" "${VANTOR_LAUNCHER_OUT}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE FILES "${VANTOR_LAUNCHER_OUT}")
