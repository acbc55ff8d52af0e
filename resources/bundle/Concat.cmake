# Joins PARTS (separated by '|') into OUT, each part starting on a new line.
string(REPLACE "|" ";" PARTS "${PARTS}")
file(WRITE ${OUT}.tmp "")
foreach(_p IN LISTS PARTS)
  file(READ ${_p} _text)
  file(APPEND ${OUT}.tmp "${_text}\n")
endforeach()
file(RENAME ${OUT}.tmp ${OUT})
