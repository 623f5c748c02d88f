# Writes the desktop entry of the program installed at TIVRA_INSTALLED_PROGRAM into
# TIVRA_DESKTOP_FILE, from TIVRA_DESKTOP_TEMPLATE. The program's path is one quoted argument of
# Exec, escaped as desktop entries want it, so an install prefix with blanks, quotes, "$" or "%"
# still starts the program.
#   cmake -DTIVRA_INSTALLED_PROGRAM=... -DTIVRA_DESKTOP_TEMPLATE=... -DTIVRA_DESKTOP_FILE=... -P desktopentry.cmake
set(path "${TIVRA_INSTALLED_PROGRAM}")
# Inside the quotes a backslash, a double quote, "$" and "`" are escaped by a backslash, and the
# entry's own string rule doubles every backslash again; "%" starts a field code unless doubled.
string(REPLACE "\\" "\\\\\\\\" path "${path}")
string(REPLACE "\"" "\\\\\"" path "${path}")
string(REPLACE "$" "\\\\$" path "${path}")
string(REPLACE "`" "\\\\`" path "${path}")
string(REPLACE "%" "%%" path "${path}")
set(TIVRA_EXEC_PROGRAM "\"${path}\"")
configure_file("${TIVRA_DESKTOP_TEMPLATE}" "${TIVRA_DESKTOP_FILE}" @ONLY)
