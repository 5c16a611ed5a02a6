# What each project of the checks' tests starts with: the project's own functions, and LINK (and
# PROGRAM_LINK) as lists, their arguments written with commas on the command line.
list(APPEND CMAKE_MODULE_PATH ${VESK_CMAKE_DIR})
include(VeskTargets)
string(REPLACE "," ";" LINK "${LINK}")
string(REPLACE "," ";" PROGRAM_LINK "${PROGRAM_LINK}")
