# Run by "cmake --install": writes the menu entry with the installed executable's absolute
# path, so the entry starts the program it came with under any prefix, also one outside the
# PATH or with blanks in it. Expects RAVIX_DESKTOP_TEMPLATE, RAVIX_DESKTOP_OUTPUT_FOLDER, the
# bin and data folders relative to the prefix, and CMAKE_INSTALL_PREFIX as the install sets it.
set(executable "${CMAKE_INSTALL_PREFIX}/${RAVIX_INSTALL_BINDIR}/ravix")
if(executable MATCHES "[\n\r]")
    message(FATAL_ERROR "An install prefix with a line break cannot be named in a desktop entry: ${executable}")
endif()
# The desktop entry's rules: an argument with a character outside this plain set is quoted,
# with ", `, $ and \ escaped inside the quotes; then the value's own escape doubles every
# backslash, and a literal % is written %%.
set(exec "${executable}")
if(NOT exec MATCHES "^[A-Za-z0-9/._+,:=@-]+$")
    string(REPLACE "\\" "\\\\" exec "${exec}")
    string(REPLACE "\"" "\\\"" exec "${exec}")
    string(REPLACE "`" "\\`" exec "${exec}")
    string(REPLACE "$" "\\$" exec "${exec}")
    set(exec "\"${exec}\"")
    string(REPLACE "\\" "\\\\" exec "${exec}")
endif()
string(REPLACE "%" "%%" RAVIX_DESKTOP_EXEC "${exec}")
configure_file("${RAVIX_DESKTOP_TEMPLATE}" "${RAVIX_DESKTOP_OUTPUT_FOLDER}/ravix.desktop" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${RAVIX_INSTALL_DATADIR}/applications" TYPE FILE
     FILES "${RAVIX_DESKTOP_OUTPUT_FOLDER}/ravix.desktop")
