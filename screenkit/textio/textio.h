// The text I/O layer as the programs use it, one include for its parts:
//   errors      run-time error codes, unchecked I/O, EndProgram, the end notes
//   reader      a source of characters; lines and first characters of any source
//   lineeditor  the keyboard line editor
//   tokens      integer tokens
//   filereader  the reading of a text file, a block at a time
//   textfile    text files: opening, creating, replacing, locking, writing
//   fields      numbers and texts as fields of a width
#pragma once

#include "screenkit/textio/errors.h"
#include "screenkit/textio/fields.h"
#include "screenkit/textio/lineeditor.h"
#include "screenkit/textio/reader.h"
#include "screenkit/textio/textfile.h"
#include "screenkit/textio/tokens.h"
