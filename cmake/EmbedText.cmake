# Writes the text file IN as a C++ raw string literal into OUT.
file(READ ${IN} _text)
file(WRITE ${OUT} "R\"orvo_embed(${_text})orvo_embed\"\n")
