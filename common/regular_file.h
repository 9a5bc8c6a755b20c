// Files the programs read at start: opened only when they are regular files, so that a FIFO, a
// device or a folder in the data folder can neither hold the start nor feed a reader without
// end. Shared by the mesh, image and game-file readers, below all of them.
#pragma once

#include <stdio.h>

// Opens path for reading ("rb") when it is a regular file; null when it is missing, unreadable
// or anything else. The open never waits for a FIFO's writer. The caller closes the stream.
FILE* OpenRegularFile(const char* path);
