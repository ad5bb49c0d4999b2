/*
 * Reads the first video track of a QuickTime movie held in memory into a flat list of samples with
 * size, duration, sync flag, offset and description. ReadMovieVideoTrack walks down the nested
 * boxes with Children and Find, then hands the 'stbl' children to ReadSampleTable, which checks
 * and joins the separate tables. Boxes are views into the file's bytes, so the file must stay in
 * memory during the read; descriptions are copied out. The first failure stops the read with a
 * message in *error.
 */
#include "Platform/movie/movie_sample_reader.h"

#include <optional>

namespace zorl::platform {

namespace {

// Does no bounds check: the caller must have made sure that four bytes lie at `at`.
uint32_t Be32(std::span<const uint8_t> b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | uint32_t(b[at + 3]);
}
uint64_t Be64(std::span<const uint8_t> b, size_t at) { return uint64_t(Be32(b, at)) << 32 | Be32(b, at + 4); }

std::string TypeText(uint32_t t) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = char((t >> shift) & 0xFF);
    s += (c >= 32 && c < 127) ? c : '?';
  }
  return s;
}

struct Box {
  uint32_t type = 0;
  std::span<const uint8_t> body;
};

// The boxes directly inside `area`, in order; false with *error set when a
// box's length is impossible or passes the end of its container.
bool Children(std::span<const uint8_t> area, std::vector<Box>* boxes, std::string* error, const std::string& where) {
  boxes->clear();
  size_t pos = 0;
  while (pos < area.size()) {
    if (area.size() - pos < 8) {
      *error = where + ": " + std::to_string(area.size() - pos) + " bytes left, too few for a box header";
      return false;
    }
    uint64_t size = Be32(area, pos);
    const uint32_t type = Be32(area, pos + 4);
    size_t header = 8;
    if (size == 1) {
      if (area.size() - pos < 16) {
        *error = where + ": box '" + TypeText(type) + "' is cut inside its 64-bit length";
        return false;
      }
      size = Be64(area, pos + 8);
      header = 16;
    } else if (size == 0) {
      size = area.size() - pos;  // to the end of the container
    }
    // The size includes the header, so a smaller one would wrap the body length below. Comparing
    // with the bytes that remain, instead of adding to pos, keeps a huge 64-bit size from
    // overflowing, and keeps pos within the area.
    if (size < header || size > area.size() - pos) {
      *error = where + ": box '" + TypeText(type) + "' claims " + std::to_string(size) + " bytes, " +
               std::to_string(area.size() - pos) + " remain";
      return false;
    }
    boxes->push_back(Box{type, area.subspan(pos + header, size_t(size) - header)});
    pos += size_t(size);
  }
  return true;
}

// The first box of a type wins; later duplicates are ignored.
std::optional<Box> Find(const std::vector<Box>& boxes, uint32_t t) {
  for (const Box& b : boxes) {
    if (b.type == t) return b;
  }
  return std::nullopt;
}

// A full box's table: version and flags, a 32-bit count, then count entries
// of `entry` bytes (after `skip` more header bytes). False when the table is
// shorter than its count says.
bool Table(const Box& box, size_t skip, size_t entry, uint32_t* count, std::span<const uint8_t>* entries,
           std::string* error) {
  // Four bytes of version and flags plus four of count; the skipped bytes lie between the two, so
  // the count ends the header.
  const size_t head = 8 + skip;
  if (box.body.size() < head) {
    *error = "'" + TypeText(box.type) + "' is shorter than its header";
    return false;
  }
  *count = Be32(box.body, 4 + skip);
  // An entry size of 0 turns this check off, for tables whose entries vary in length; the caller
  // must then bound each entry itself.
  if (entry > 0 && uint64_t(*count) * entry > box.body.size() - head) {
    *error = "'" + TypeText(box.type) + "' counts " + std::to_string(*count) + " entries but holds " +
             std::to_string((box.body.size() - head) / entry);
    return false;
  }
  *entries = box.body.subspan(head);
  return true;
}

// The order of steps matters: 'stsz' fixes the number of samples that the other tables are checked
// against, and its sizes must be in place before 'stsc' and the chunk offsets can give each sample
// its position.
bool ReadSampleTable(std::span<const uint8_t> file, const std::vector<Box>& stbl, MovieVideoTrack* track,
                     std::string* error) {
  const auto stsd = Find(stbl, FourCharCode("stsd")), stts = Find(stbl, FourCharCode("stts")), stsc = Find(stbl, FourCharCode("stsc")),
             stsz = Find(stbl, FourCharCode("stsz")), stco = Find(stbl, FourCharCode("stco")), co64 = Find(stbl, FourCharCode("co64")),
             stss = Find(stbl, FourCharCode("stss"));
  if (!stsd || !stts || !stsc || !stsz || (!stco && !co64)) {
    *error = "the video track's sample table lacks one of 'stsd', 'stts', 'stsc', 'stsz', 'stco'";
    return false;
  }
  // Descriptions: each entry starts with its own 32-bit size.
  uint32_t count = 0;
  std::span<const uint8_t> e;
  if (!Table(*stsd, 0, 0, &count, &e, error)) return false;
  size_t pos = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // The tests run in this order so that the size is read only when its bytes exist. An entry
    // must also hold its own 8-byte size and type.
    if (e.size() - pos < 8 || Be32(e, pos) < 8 || Be32(e, pos) > e.size() - pos) {
      *error = "'stsd' entry " + std::to_string(i + 1) + " passes the end of its box";
      return false;
    }
    const size_t n = Be32(e, pos);
    track->descriptions.emplace_back(e.begin() + pos, e.begin() + pos + n);
    pos += n;
  }
  if (track->descriptions.empty()) {
    *error = "the video track has no sample description";
    return false;
  }

  // Sizes give the sample count.
  if (stsz->body.size() < 12) {
    *error = "'stsz' is shorter than its header";
    return false;
  }
  const uint32_t uniform = Be32(stsz->body, 4);
  const uint32_t samples = Be32(stsz->body, 8);
  if (uniform == 0 && uint64_t(samples) * 4 > stsz->body.size() - 12) {
    *error = "'stsz' counts " + std::to_string(samples) + " samples but holds " +
             std::to_string((stsz->body.size() - 12) / 4);
    return false;
  }
  // With one shared size no table backs the count, so the file's length bounds it before the
  // samples are allocated: a 1000-byte file cannot claim more than 10 samples of 100 bytes.
  if (uniform != 0 && uint64_t(samples) * uniform > file.size()) {
    *error = "'stsz' counts " + std::to_string(samples) + " samples of " + std::to_string(uniform) +
             " bytes, more than the file holds";
    return false;
  }
  track->samples.assign(samples, MovieSample{});
  for (uint32_t i = 0; i < samples; ++i) track->samples[i].size = uniform != 0 ? uniform : Be32(stsz->body, 12 + 4 * size_t(i));

  // Durations: runs of (count, delta) that must cover every sample.
  if (!Table(*stts, 0, 8, &count, &e, error)) return false;
  uint64_t at = 0;
  // Runs past the last sample are ignored. For 4 samples, runs (3, 100) and (2, 50) give durations
  // 100, 100, 100, 50.
  for (uint32_t i = 0; i < count && at < samples; ++i) {
    const uint32_t run = Be32(e, 8 * size_t(i)), delta = Be32(e, 8 * size_t(i) + 4);
    for (uint32_t k = 0; k < run && at < samples; ++k) track->samples[at++].duration = delta;
  }
  if (at < samples) {
    *error = "'stts' times " + std::to_string(at) + " of " + std::to_string(samples) + " samples";
    return false;
  }

  // Sync samples: when the table is there, only the samples it names.
  if (stss) {
    if (!Table(*stss, 0, 4, &count, &e, error)) return false;
    for (MovieSample& s : track->samples) s.sync = false;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t n = Be32(e, 4 * size_t(i));
      // Sample numbers start at one, so 0 is invalid and sample n sits at index n - 1.
      if (n == 0 || n > samples) {
        *error = "'stss' names sample " + std::to_string(n) + " of " + std::to_string(samples);
        return false;
      }
      track->samples[n - 1].sync = true;
    }
  }

  // Chunk offsets.
  std::vector<uint64_t> chunks;
  // The 32-bit table wins when both are there; the check at the top ensures that at least one is.
  const bool wide = !stco;
  if (!Table(wide ? *co64 : *stco, 0, wide ? 8 : 4, &count, &e, error)) return false;
  chunks.reserve(count);
  for (uint32_t i = 0; i < count; ++i) chunks.push_back(wide ? Be64(e, 8 * size_t(i)) : Be32(e, 4 * size_t(i)));

  // Samples to chunks: runs of chunks with the same sample count and
  // description, each run up to the next entry's first chunk.
  if (!Table(*stsc, 0, 12, &count, &e, error)) return false;
  std::span<const uint8_t> stscEntries = e;
  uint64_t next = 0;  // the next sample to place
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t first = Be32(stscEntries, 12 * size_t(i));
    const uint32_t perChunk = Be32(stscEntries, 12 * size_t(i) + 4);
    const uint32_t desc = Be32(stscEntries, 12 * size_t(i) + 8);
    // One past the run's last chunk. With 5 chunks and entries starting at 1 and 3, the first run
    // ends before 3 and the second before 6, covering chunks 1-2 and 3-5.
    const uint64_t last = i + 1 < count ? uint64_t(Be32(stscEntries, 12 * size_t(i + 1))) : chunks.size() + 1;
    // First chunks must rise from entry to entry and stay within the offset table, which keeps
    // chunks[c - 1] below in range.
    if (first == 0 || first >= last || last > chunks.size() + 1) {
      *error = "'stsc' entry " + std::to_string(i + 1) + " names chunks outside the " + std::to_string(chunks.size()) +
               " of 'stco'";
      return false;
    }
    if (desc == 0 || desc > track->descriptions.size()) {
      *error = "'stsc' entry " + std::to_string(i + 1) + " names description " + std::to_string(desc);
      return false;
    }
    for (uint64_t c = first; c < last && next < samples; ++c) {
      // Samples lie back to back in a chunk, so each offset is the chunk's plus the sizes before
      // it: a chunk at 1000 with sizes 40 and 60 places them at 1000 and 1040.
      uint64_t offset = chunks[c - 1];
      for (uint32_t k = 0; k < perChunk && next < samples; ++k) {
        MovieSample& s = track->samples[next++];
        s.offset = offset;
        s.description = desc;
        offset += s.size;
      }
    }
  }
  if (next < samples) {
    *error = "'stsc' places " + std::to_string(next) + " of " + std::to_string(samples) + " samples";
    return false;
  }
  for (size_t i = 0; i < track->samples.size(); ++i) {
    const MovieSample& s = track->samples[i];
    // The first test keeps the subtraction from wrapping; the second avoids a sum that could
    // overflow. After this loop each sample's bytes lie inside the file.
    if (s.offset > file.size() || s.size > file.size() - s.offset) {
      *error = "sample " + std::to_string(i) + " (" + std::to_string(s.size) + " bytes at " +
               std::to_string(s.offset) + ") lies past the end of the file (" + std::to_string(file.size()) +
               " bytes)";
      return false;
    }
  }
  return true;
}

}  // namespace

// The track is reset first and filled step by step, so after false it may hold part of the data.
bool ReadMovieVideoTrack(std::span<const uint8_t> file, MovieVideoTrack* track, std::string* error) {
  *track = MovieVideoTrack{};
  // These lists are refilled for each track. Find returns a copy of the box whose span points into
  // the file, so a box already found outlasts the refill.
  std::vector<Box> top, moov, trak, mdia, minf, stbl;
  if (!Children(file, &top, error, "file")) return false;
  const auto movie = Find(top, FourCharCode("moov"));
  if (!movie) {
    *error = "no movie box ('moov'): not a QuickTime movie, or cut before it";
    return false;
  }
  if (!Children(movie->body, &moov, error, "'moov'")) return false;
  for (const Box& t : moov) {
    if (t.type != FourCharCode("trak")) continue;
    if (!Children(t.body, &trak, error, "'trak'")) return false;
    const auto media = Find(trak, FourCharCode("mdia"));
    if (!media) continue;
    if (!Children(media->body, &mdia, error, "'mdia'")) return false;
    const auto hdlr = Find(mdia, FourCharCode("hdlr")), mdhd = Find(mdia, FourCharCode("mdhd")), info = Find(mdia, FourCharCode("minf"));
    // The handler type follows version and flags and the component type, 4 bytes each. Tracks of
    // other kinds are passed over before their tables are read.
    if (!hdlr || hdlr->body.size() < 12 || Be32(hdlr->body, 8) != FourCharCode("vide")) continue;
    if (!mdhd || !info) {
      *error = "the video track lacks 'mdhd' or 'minf'";
      return false;
    }
    // Version 1 stores the two times before the scale in 64 bits: 4 + 8 + 8 = 20, against 4 + 4 +
    // 4 = 12.
    const size_t scaleAt = mdhd->body.size() > 0 && mdhd->body[0] == 1 ? 20 : 12;
    if (mdhd->body.size() < scaleAt + 4) {
      *error = "'mdhd' is shorter than its fields";
      return false;
    }
    track->timeScale = Be32(mdhd->body, scaleAt);
    if (!Children(info->body, &minf, error, "'minf'")) return false;
    const auto table = Find(minf, FourCharCode("stbl"));
    if (!table) {
      *error = "the video track has no sample table ('stbl')";
      return false;
    }
    if (!Children(table->body, &stbl, error, "'stbl'")) return false;
    // The first video track settles the result, good or bad; later tracks are not looked at.
    return ReadSampleTable(file, stbl, track, error);
  }
  *error = "the movie has no video track";
  return false;
}

}  // namespace zorl::platform
