# Writes the pkg-config file at install time (cmake/install.cmake sets the TOKEN_PC_* variables).
# A blank in a path is escaped with a backslash, as pkg-config reads its variables and writes them
# back in --cflags and --libs (a build that splits those the way a shell does keeps such a path
# whole).
foreach(var TOKEN_PC_PREFIX TOKEN_PC_LIBDIR TOKEN_PC_INCLUDEDIR)
  string(REPLACE " " "\\ " ${var} "${${var}}")
endforeach()
configure_file("${TOKEN_PC_IN}" "${TOKEN_PC_OUT}" @ONLY)
