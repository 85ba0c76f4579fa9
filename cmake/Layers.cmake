# The code is built in layers, each one CMake target that links only the
# layers below it:
#
#   base        src/base         result type, GLib owners, small text helpers
#   core        src/assets, src/icon, src/lib
#                                the portable core: no toolkit, no engine
#   interface   src/shell        what a window-shell backend offers
#   backend     src/shell/gtk    GTK 4 + WebKitGTK 6.0
#   app         src/app          the program's composition: run and its setup
#
# A layer's headers are not reached through the source tree: each target gets
# an include folder of its own in the build tree that holds links to its own
# headers only, under the prefix the code includes them by ("lib/…",
# "shell/gtk/…"). A target sees its own headers and those of the layers it
# links, so an include that runs back up (a core file including a backend
# header, say) fails to build with "No such file or directory".

# morvane_layer_headers(<target> <prefix> <folder>): makes the headers of
# <folder> (not of its subfolders) visible to <target> and to whatever links
# it as "<prefix>/<name>". A header added to the folder is linked when CMake
# runs again, which the build does by itself.
function(morvane_layer_headers target prefix folder)
  set(root "${PROJECT_BINARY_DIR}/layers/${target}")
  file(GLOB headers CONFIGURE_DEPENDS LIST_DIRECTORIES false "${folder}/*.hpp" "${folder}/*.h")
  file(MAKE_DIRECTORY "${root}/${prefix}")
  # Links of headers that have left the folder go.
  file(GLOB staged LIST_DIRECTORIES false "${root}/${prefix}/*")
  foreach(link IN LISTS staged)
    get_filename_component(name "${link}" NAME)
    if(NOT EXISTS "${folder}/${name}")
      file(REMOVE "${link}")
    endif()
  endforeach()
  foreach(header IN LISTS headers)
    get_filename_component(name "${header}" NAME)
    file(CREATE_LINK "${header}" "${root}/${prefix}/${name}" SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE "${root}")
  else()
    target_include_directories(${target} PUBLIC "${root}")
  endif()
endfunction()
