# cmake -DSOURCE=<menu_bar_glyph.cpp> -DOUTPUT=<icon.svg> -P GlyphIcon.cmake
#
# The tray's template glyph as a symbolic hicolor icon: the outline's string literals, joined,
# become one even-odd path in the glyph's 16-unit box, in the grey that desktops recolour.
file(READ "${SOURCE}" text)
string(REGEX MATCH "outline =[^;]*;" literal "${text}")
if(NOT literal)
  message(FATAL_ERROR "no outline in ${SOURCE}")
endif()
string(REGEX MATCHALL "\"[^\"]*\"" pieces "${literal}")
set(path "")
foreach(piece ${pieces})
  string(REGEX REPLACE "^\"(.*)\"$" "\\1" piece "${piece}")
  string(APPEND path "${piece}")
endforeach()
file(WRITE "${OUTPUT}.tmp"
  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" viewBox=\"0 0 16 16\">\n"
  "  <path fill=\"#bebebe\" fill-rule=\"evenodd\" d=\"${path}\"/>\n"
  "</svg>\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
