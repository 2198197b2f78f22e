// Which places of an undo journal are GOP headers and which a container's own time code
// fields (an MXF file's timecode components and system items, a QuickTime time code track's
// sample and flags). A journal records offsets and bytes only, and journals written before the
// two were told apart must still be taken back, so the kind is read from the file around each
// place: the container's structure is never changed by a rewrite or by undo.
#pragma once

#include <cstdint>
#include <map>

#include "io/undo_history.h"

enum class UndoPlaceKind { GopHeader, ContainerField, Unknown };

class CUndoPlaceKinds {
 public:
  // Reads the head of the file (of `size` bytes): only an MXF or QuickTime file keeps fields of
  // its own.
  CUndoPlaceKinds(UndoByteReader read, std::uint64_t size);

  // The kind of the place that a change begins at; a place is read once, however many
  // journals record it.
  UndoPlaceKind Of(const GopChange& change);

 private:
  enum class FileKind { Stream, Mxf, QuickTime };
  UndoPlaceKind Judge(const GopChange& change);

  UndoByteReader m_read;
  FileKind m_kind = FileKind::Stream;
  std::map<std::uint64_t, UndoPlaceKind> m_known;
  // A QuickTime file has one time code sample, found by no mark around it: the first place
  // that is neither a GOP header nor the flags is taken for it, another one is not known.
  bool m_sampleSeen = false;
};
