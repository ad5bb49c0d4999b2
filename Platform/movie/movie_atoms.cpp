/*
 * Serialises a movie's tracks into one 'moov' atom in memory. BuildMovieAtom first picks the
 * tracks that have samples and checks their durations, then clears the output and has WriteTrack
 * and WriteSampleTable append to it through one shared AtomWriter. Atoms nest by call order: Begin
 * returns a start offset, and the matching End patches the size there once the content is written,
 * so a child must end before its parent.
 */
#include "Platform/movie/movie_atoms.h"

#include <string_view>

#include "Platform/movie/movie_records.h"
#include "Platform/movie/movie_toolbox.h"

namespace zorl::platform {

namespace {

class AtomWriter {
 public:
  explicit AtomWriter(std::vector<uint8_t>& out) : out_(out) {}

  void U8(uint8_t v) { out_.push_back(v); }
  void U16(uint16_t v) {
    U8(uint8_t(v >> 8));
    U8(uint8_t(v));
  }
  void U32(uint32_t v) {
    U16(uint16_t(v >> 16));
    U16(uint16_t(v));
  }
  void U64(uint64_t v) {
    U32(uint32_t(v >> 32));
    U32(uint32_t(v));
  }
  void Zeros(size_t n) { out_.insert(out_.end(), n, 0); }
  void Bytes(const std::vector<uint8_t>& b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void Code(std::string_view four) {
    for (char c : four) U8(uint8_t(c));
  }
  void Matrix() {
    // The identity matrix: 0x10000 is 1.0 with 16 fraction bits, while the last element,
    // 0x40000000, is 1.0 with 30.
    const uint32_t m[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
    for (uint32_t v : m) U32(v);
  }

  // An atom whose size is patched when it ends.
  size_t Begin(std::string_view type) {
    // An offset rather than a pointer, because the vector may move its bytes while the content is
    // appended.
    const size_t start = out_.size();
    U32(0);
    Code(type);
    return start;
  }
  // A full atom: version 0 and the flags.
  size_t BeginFull(std::string_view type, uint32_t flags) {
    const size_t start = Begin(type);
    U32(flags & 0xFFFFFF);
    return start;
  }
  void End(size_t start) {
    // The size counts the atom's own 8 header bytes, since start lies before the size field: an
    // atom with nothing inside gets 8, an empty full atom 12.
    const uint32_t size = uint32_t(out_.size() - start);
    for (int i = 0; i < 4; ++i) out_[start + i] = uint8_t(size >> (24 - 8 * i));
  }

 private:
  std::vector<uint8_t>& out_;
};

bool Fits32(int64_t v) { return v >= 0 && v <= int64_t(UINT32_MAX); }

void WriteSampleTable(AtomWriter& w, const SampleTables& t) {
  const size_t stbl = w.Begin("stbl");

  size_t a = w.BeginFull("stsd", 0);
  w.U32(uint32_t(t.descriptions().size()));
  for (const auto& d : t.descriptions()) w.Bytes(d);
  w.End(a);

  a = w.BeginFull("stts", 0);
  w.U32(uint32_t(t.durations().size()));
  for (const DurationRun& r : t.durations()) {
    w.U32(r.count);
    w.U32(r.duration);
  }
  w.End(a);

  // Without a sync sample table every sample is a sync sample.
  if (t.syncCount() < t.sampleCount()) {
    a = w.BeginFull("stss", 0);
    w.U32(uint32_t(t.syncCount()));
    for (const SyncRun& r : t.syncs()) {
      // Sync samples are held as runs, but the atom lists each number: a run with first 5 and
      // count 3 writes 5, 6, 7.
      for (uint64_t i = 0; i < r.count; ++i) w.U32(uint32_t(r.first + i));
    }
    w.End(a);
  }

  const auto& chunks = t.chunks();
  std::vector<uint32_t> runStarts;  // chunks that begin a new run of stsc
  for (size_t i = 0; i < chunks.size(); ++i) {
    // Only a chunk that differs from the one before it gets an entry; readers extend it up to the
    // next entry. Chunks of 10, 10 and 4 samples with one description give entries for chunks 1
    // and 3, numbered from one.
    if (i == 0 || chunks[i].samples != chunks[i - 1].samples ||
        chunks[i].description != chunks[i - 1].description) {
      runStarts.push_back(uint32_t(i));
    }
  }
  a = w.BeginFull("stsc", 0);
  w.U32(uint32_t(runStarts.size()));
  for (uint32_t i : runStarts) {
    w.U32(i + 1);
    w.U32(chunks[i].samples);
    w.U32(chunks[i].description);
  }
  w.End(a);

  // When all sizes agree, the size goes into the header and the table is left out; 0 in the header
  // says that a table follows. chunks.front() needs at least one chunk, and BuildMovieAtom passes
  // no media without samples.
  bool uniform = true;
  for (const ChunkEntry& c : chunks) uniform = uniform && c.sampleSize == chunks.front().sampleSize;
  a = w.BeginFull("stsz", 0);
  w.U32(uniform ? chunks.front().sampleSize : 0);
  w.U32(uint32_t(t.sampleCount()));
  if (!uniform) {
    for (const ChunkEntry& c : chunks) {
      for (uint32_t i = 0; i < c.samples; ++i) w.U32(c.sampleSize);
    }
  }
  w.End(a);

  bool wide = false;
  // The atom has one entry width, so a single offset past 32 bits moves the whole table to 64-bit
  // entries.
  for (const ChunkEntry& c : chunks) wide = wide || c.offset > UINT32_MAX;
  a = w.BeginFull(wide ? "co64" : "stco", 0);
  w.U32(uint32_t(chunks.size()));
  for (const ChunkEntry& c : chunks) {
    if (wide) {
      w.U64(c.offset);
    } else {
      w.U32(uint32_t(c.offset));
    }
  }
  w.End(a);

  w.End(stbl);
}

void WriteTrack(AtomWriter& w, const TrackRecord& track, uint32_t macTime, int64_t trackDuration) {
  const MediaRecord& media = *track.media;
  const bool video = media.type == VideoMediaType;
  const size_t trak = w.Begin("trak");

  // Enabled, used in the movie, its preview and its poster.
  size_t a = w.BeginFull("tkhd", 0xF);
  w.U32(macTime);
  w.U32(macTime);
  w.U32(track.id);
  w.U32(0);
  // In movie units, like the edit's duration; the 'mdhd' duration and the edit's media time are in
  // media units.
  w.U32(uint32_t(trackDuration));
  w.Zeros(8);
  w.U16(0);  // layer
  w.U16(0);  // alternate group
  w.U16(uint16_t(track.volume));
  w.U16(0);
  w.Matrix();
  w.U32(uint32_t(track.width));
  w.U32(uint32_t(track.height));
  w.End(a);

  if (track.hasEdit) {
    const size_t edts = w.Begin("edts");
    a = w.BeginFull("elst", 0);
    w.U32(1);
    w.U32(uint32_t(trackDuration));
    w.U32(uint32_t(track.editMediaTime));
    w.U32(0x10000);
    w.End(a);
    w.End(edts);
  }

  const size_t mdia = w.Begin("mdia");
  a = w.BeginFull("mdhd", 0);
  w.U32(macTime);
  w.U32(macTime);
  w.U32(uint32_t(media.timeScale));
  w.U32(uint32_t(media.tables.duration()));
  w.U16(0);  // language
  w.U16(0);  // quality
  w.End(a);

  a = w.BeginFull("hdlr", 0);
  w.Code("mhlr");
  w.Code(video ? "vide" : "soun");
  w.U32(0);  // manufacturer
  w.U32(0);  // flags
  w.U32(0);  // flags mask
  const std::string_view name = video ? "VideoHandler" : "SoundHandler";
  // The name is a Pascal string: a length byte, then the characters without a terminating zero.
  w.U8(uint8_t(name.size()));
  w.Code(name);
  w.End(a);

  const size_t minf = w.Begin("minf");
  if (video) {
    a = w.BeginFull("vmhd", 1);
    w.U16(0x40);  // graphics mode: dither copy
    w.U16(0x8000);
    w.U16(0x8000);
    w.U16(0x8000);
    w.End(a);
  } else {
    a = w.BeginFull("smhd", 0);
    w.U16(0);  // balance
    w.U16(0);
    w.End(a);
  }
  const size_t dinf = w.Begin("dinf");
  a = w.BeginFull("dref", 0);
  w.U32(1);
  // Flag 1: the data are in the file that holds this movie.
  const size_t alis = w.BeginFull("alis", 1);
  w.End(alis);
  w.End(a);
  w.End(dinf);
  WriteSampleTable(w, media.tables);
  w.End(minf);
  w.End(mdia);
  w.End(trak);
}

}  // namespace

int64_t ToMovieTime(int64_t value, TimeScale scale, TimeScale movieScale) {
  if (scale <= 0) return 0;
  if (scale == movieScale) return value;
  // Adding half the divisor rounds values from zero up to the nearest unit: 1 at scale 1000 in a
  // 600 movie is (600 + 500) / 1000 = 1, where plain division would give 0.
  return (value * movieScale + scale / 2) / scale;
}

OSErr BuildMovieAtom(const MovieRecord& movie, uint32_t macTime, std::vector<uint8_t>& out) {
  std::vector<const TrackRecord*> tracks;
  std::vector<int64_t> durations;
  int64_t movieDuration = 0;
  uint32_t nextTrackId = 1;
  for (const auto& track : movie.tracks) {
    // Taken before the skip below, so the last track sets the next id even when it is left out.
    // This relies on ids rising along the list.
    nextTrackId = track->id + 1;
    if (!track->media || track->media->tables.sampleCount() == 0) continue;
    const int64_t d = track->hasEdit ? ToMovieTime(track->editDuration, track->media->timeScale, movie.timeScale) : 0;
    if (!Fits32(d) || !Fits32(track->media->tables.duration())) return invalidDuration;
    tracks.push_back(track.get());
    durations.push_back(d);
    if (d > movieDuration) movieDuration = d;
  }

  // The output is first touched here, so an invalidDuration return leaves the caller's bytes as
  // they were.
  out.clear();
  AtomWriter w(out);
  const size_t moov = w.Begin("moov");
  const size_t mvhd = w.BeginFull("mvhd", 0);
  w.U32(macTime);
  w.U32(macTime);
  w.U32(uint32_t(movie.timeScale));
  w.U32(uint32_t(movieDuration));
  w.U32(0x10000);  // preferred rate 1.0
  w.U16(0x100);    // preferred volume 1.0
  w.Zeros(10);
  w.Matrix();
  w.Zeros(6 * 4);  // preview, poster, selection and current times
  w.U32(nextTrackId);
  w.End(mvhd);
  for (size_t i = 0; i < tracks.size(); ++i) WriteTrack(w, *tracks[i], macTime, durations[i]);
  w.End(moov);
  return noErr;
}

}  // namespace zorl::platform
