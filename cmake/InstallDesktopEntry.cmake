# Run by `cmake --install`: the desktop entry with Exec= naming the program where this install puts
# it (the prefix is known only now: `--prefix` may change it).
file(READ "${CORVU_ENTRY_SOURCE}" entry)
string(REGEX REPLACE "\nExec=corvu-os\n" "\nExec=${CMAKE_INSTALL_PREFIX}/${CORVU_BINDIR}/corvu-os\n" entry "${entry}")
file(WRITE "${CORVU_ENTRY_BUILT}" "${entry}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${CORVU_DATADIR}/applications" TYPE FILE FILES "${CORVU_ENTRY_BUILT}")
