# Fails when anything snapmend_core links, or passes on to what links it, is a GUI toolkit.
foreach(item IN LISTS LINKS)
  if(item MATCHES "Qt[0-9]*::|[Qq]t[0-9]*(Core|Gui|Widgets)")
    message(FATAL_ERROR "snapmend_core links ${item}")
  endif()
endforeach()
