# Writes the installed kiv.upr: one SearchPath entry for every installed data folder that holds
# files, so data added under data/ (or generated into the build's data/) is found without an edit
# here. Runs at install time with KIV_UPR_DATADIR and KIV_UPR_RESOURCE_DIR set; the paths written
# are the final ones, DESTDIR only tells where the files are staged.
set(stage "$ENV{DESTDIR}")
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${stage}${KIV_UPR_DATADIR}/*")
set(dirs "${stage}${KIV_UPR_DATADIR}")
foreach(e ${entries})
  if(IS_DIRECTORY "${e}")
    list(APPEND dirs "${e}")
  endif()
endforeach()
list(SORT dirs)
set(searchpath "")
foreach(d ${dirs})
  string(LENGTH "${stage}" n)
  string(SUBSTRING "${d}" ${n} -1 final)
  if(final STREQUAL "${KIV_UPR_RESOURCE_DIR}")
    continue()
  endif()
  file(GLOB files LIST_DIRECTORIES false "${d}/*")
  if(files)
    string(APPEND searchpath "${final}\n")
  endif()
endforeach()
file(WRITE "${stage}${KIV_UPR_RESOURCE_DIR}/kiv.upr"
     "PS-Resources-1.0\n.\nSearchPath\n${searchpath}.\n")
message(STATUS "Installing: ${stage}${KIV_UPR_RESOURCE_DIR}/kiv.upr")
# The engine finds this file by the folder compiled into it at configure time.
if(NOT CMAKE_INSTALL_PREFIX STREQUAL KIV_UPR_CONFIGURED_PREFIX)
  message(WARNING "KIV was configured for the prefix ${KIV_UPR_CONFIGURED_PREFIX} but is installed "
          "into ${CMAKE_INSTALL_PREFIX}: the installed engine looks for its data in "
          "${KIV_UPR_RESOURCE_DIR}. Configure with -DCMAKE_INSTALL_PREFIX=${CMAKE_INSTALL_PREFIX}, "
          "or stage with DESTDIR.")
endif()
