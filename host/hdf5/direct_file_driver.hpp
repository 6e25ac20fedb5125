// An HDF5 file driver for the signal writer: the file is one POSIX file, as with HDF5's own
// sec2 driver, but whole chunks of raw data skip the page cache.
//
// A raw-data write whose file offset, length and memory address are all multiples of
// kDirectAlignment goes through a second descriptor opened with O_DIRECT (where the file
// system has it); metadata and anything unaligned go through the page cache as usual.  Copying
// a long run's hundreds of MB into the page cache and writing them back at the final sync cost
// more CPU time on virtual machines than the simulation itself; a direct write costs next to
// none.  While held (holdRawWrites), the driver gathers adjacent aligned raw writes into one
// pwritev() instead of one device round trip per chunk: the caller's buffers must then stay as
// they are until writeHeldRawData().  Files it writes are plain HDF5 files: the driver records
// nothing of its own in them, so every reader opens them with its default driver.
#pragma once

#include <hdf5.h>

#include <cstddef>

namespace halhost {

inline constexpr size_t kDirectAlignment = 4096;

// Makes `fileAccess` open files through this driver, objects of kDirectAlignment bytes or more
// at aligned offsets.  Returns a negative value when HDF5 refuses (its error stack says why).
herr_t useDirectFileDriver(hid_t fileAccess);

// Between holdRawWrites(file, true) and writeHeldRawData(file), aligned raw writes that follow
// each other in the file are held and written together; writeHeldRawData() writes them and
// stops holding.  A negative return: the write failed, as the error stack says.
herr_t holdRawWrites(hid_t file, bool hold);
herr_t writeHeldRawData(hid_t file);

// From now on the file's writes are dropped (said done): for a file that is thrown away.
herr_t discardWrites(hid_t file);

// How many raw-data bytes went out through the direct descriptor, once what is behind is
// written (for tests).
size_t directlyWrittenBytes(hid_t file);

}  // namespace halhost
