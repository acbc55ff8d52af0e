// Replaces the EXIF item of encoded HEIF bytes without touching the coded images: libheif
// cannot modify an existing file and exiv2 cannot write HEIF. The 'meta' box is rebuilt
// (iinf, iloc and iref; every other box copied), the new EXIF goes into an 'mdat' appended at
// the end, every file offset behind 'meta' moves by the change in its size, and the bytes of
// the old EXIF are zeroed so that removed fields (a location, say) do not linger in the file.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "ByteStream.h"
#include "Internal.h"

namespace platform::imageio {
namespace {

// A box located in the scanned bytes: start and size are absolute and include the header, which is
// 8 or 16 bytes long.
struct Box {
    std::size_t start = 0, header = 0, size = 0;  // size includes the header
    char type[5] = {};
    std::size_t payload() const { return start + header; }
    std::size_t end() const { return start + size; }
};

// The boxes between begin and end; false when they do not tile the range.
bool boxes(std::span<const std::uint8_t> d, std::size_t begin, std::size_t end, std::vector<Box>& out) {
    ByteReader r(d, begin, end);
    while (r.remaining() > 0) {
        Box b;
        b.start = r.pos();
        std::uint64_t size = r.u32();
        r.copy(b.type, 4);
        b.header = 8;
        if (size == 1) {
            size = r.u64();
            b.header = 16;
        } else if (size == 0) {
            // Size 0 means the box runs to the end of the scanned range, e.g. a final 'mdat' to
            // the end of the file.
            size = r.end() - b.start;
        }
        // Truncated headers, sizes below the header length and boxes past the range end make the
        // whole scan fail.
        if (!r.ok() || size < b.header || size > r.end() - b.start) return false;
        b.size = std::size_t(size);
        out.push_back(b);
        r.skip(b.size - b.header);
    }
    return true;
}

void beginBox(Bytes& b, const char* type, int version = -1, std::uint32_t flags = 0) {
    putBe32(b, 0);
    b.insert(b.end(), type, type + 4);
    if (version >= 0) putBe32(b, (std::uint32_t(version) << 24) | (flags & 0xFFFFFF));
}
void endBox(Bytes& b, std::size_t start) { storeBe32(b, start, std::uint32_t(b.size() - start)); }

struct Extent {
    std::uint64_t index = 0, offset = 0, length = 0;
};
// One 'iloc' entry as read; extent offsets stay relative to base and, for method 1, to the 'idat'
// payload.
struct Location {
    std::uint32_t id = 0;
    int method = 0;
    std::uint16_t dataRef = 0;
    std::uint64_t base = 0;
    std::vector<Extent> extents;
};
struct ItemLocations {
    // Byte width of extent indices, kept so rewritten entries keep theirs.
    int indexSize = 0;
    std::vector<Location> items;
};

// Parses iloc versions 0–2; field widths other than 0, 4 and 8 bytes are refused, so writeIloc can
// reproduce every accepted entry.
bool parseIloc(const Bytes& d, const Box& box, ItemLocations& out) {
    ByteReader c(d, box.payload(), box.end());
    const int version = int(c.read(1));
    c.skip(3);
    if (version > 2) return false;
    const auto sizes = c.read(1), sizes2 = c.read(1);
    const std::size_t offsetSize = sizes >> 4, lengthSize = sizes & 15, baseSize = sizes2 >> 4;
    out.indexSize = version >= 1 ? int(sizes2 & 15) : 0;
    auto valid = [](std::size_t s) { return s == 0 || s == 4 || s == 8; };
    if (!valid(offsetSize) || !valid(lengthSize) || !valid(baseSize) || !valid(std::size_t(out.indexSize)))
        return false;
    const std::uint64_t count = c.read(version < 2 ? 2 : 4);
    for (std::uint64_t i = 0; i < count && c.ok(); ++i) {
        Location l;
        l.id = std::uint32_t(c.read(version < 2 ? 2 : 4));
        // Version 0 has no method field, so its entries stay at method 0.
        if (version >= 1) l.method = int(c.read(2) & 15);
        l.dataRef = std::uint16_t(c.read(2));
        l.base = c.read(baseSize);
        const std::uint64_t extents = c.read(2);
        for (std::uint64_t e = 0; e < extents && c.ok(); ++e) {
            Extent x;
            x.index = c.read(std::size_t(out.indexSize));
            x.offset = c.read(offsetSize);
            x.length = c.read(lengthSize);
            l.extents.push_back(x);
        }
        out.items.push_back(std::move(l));
    }
    return c.ok();
}

// Writes version 1, or 2 when some id needs 32 bits, so the construction method is kept. Base
// offsets are written with offsetSize, which is why the base-size nibble below repeats it.
Bytes writeIloc(const ItemLocations& locs, std::size_t offsetSize, std::size_t lengthSize) {
    bool bigIds = false;
    for (const auto& l : locs.items) bigIds = bigIds || l.id > 0xFFFF;
    const int version = bigIds ? 2 : 1;
    Bytes b;
    beginBox(b, "iloc", version);
    b.push_back(std::uint8_t((offsetSize << 4) | lengthSize));
    b.push_back(std::uint8_t((offsetSize << 4) | std::size_t(locs.indexSize)));
    putBe(b, locs.items.size(), version < 2 ? 2 : 4);
    for (const auto& l : locs.items) {
        putBe(b, l.id, version < 2 ? 2 : 4);
        putBe(b, std::uint64_t(l.method), 2);
        putBe(b, l.dataRef, 2);
        putBe(b, l.base, offsetSize);
        putBe(b, l.extents.size(), 2);
        for (const auto& x : l.extents) {
            putBe(b, x.index, std::size_t(locs.indexSize));
            putBe(b, x.offset, offsetSize);
            putBe(b, x.length, lengthSize);
        }
    }
    endBox(b, 0);
    return b;
}

struct ItemInfo {
    std::uint32_t id;
    char type[5];
    Box box;
};

// Collects each 'infe' with its id, type and box position so rebuildIinf can copy kept entries
// verbatim; children of other types are skipped.
bool parseIinf(const Bytes& d, const Box& box, std::vector<ItemInfo>& out) {
    ByteReader c(d, box.payload(), box.end());
    const int version = int(c.read(1));
    c.skip(3);
    c.read(version == 0 ? 2 : 4);  // entry count: the boxes themselves are authoritative
    if (!c.ok()) return false;
    std::vector<Box> entries;
    if (!boxes(d, c.pos(), box.end(), entries)) return false;
    for (const auto& e : entries) {
        if (std::memcmp(e.type, "infe", 4) != 0) continue;
        ByteReader ic(d, e.payload(), e.end());
        const int v = int(ic.read(1));
        ic.skip(3);
        ItemInfo info{};
        info.box = e;
        // Their type stays zero, so such items are never taken for EXIF.
        if (v < 2) {  // old entries carry no item type
            info.id = std::uint32_t(ic.read(2));
        } else {
            info.id = std::uint32_t(ic.read(v == 2 ? 2 : 4));
            ic.skip(2);
            for (int k = 0; k < 4; ++k) info.type[k] = char(ic.read(1));
        }
        if (!ic.ok()) return false;
        out.push_back(info);
    }
    return true;
}

struct Reference {
    char type[5];
    std::uint32_t from;
    std::vector<std::uint32_t> to;
};

// Reads each reference child with its type; ids are 16-bit for version 0 and 32-bit otherwise.
bool parseIref(const Bytes& d, const Box& box, std::vector<Reference>& out) {
    ByteReader c(d, box.payload(), box.end());
    const int version = int(c.read(1));
    c.skip(3);
    if (!c.ok()) return false;
    std::vector<Box> refs;
    if (!boxes(d, c.pos(), box.end(), refs)) return false;
    const std::size_t idSize = version == 0 ? 2 : 4;
    for (const auto& r : refs) {
        ByteReader rc(d, r.payload(), r.end());
        Reference ref{};
        // Copies the terminating zero too, which writeIref needs to pass type as a C string.
        std::memcpy(ref.type, r.type, 5);
        ref.from = std::uint32_t(rc.read(idSize));
        const auto n = rc.read(2);
        for (std::uint64_t i = 0; i < n && rc.ok(); ++i) ref.to.push_back(std::uint32_t(rc.read(idSize)));
        if (!rc.ok()) return false;
        out.push_back(std::move(ref));
    }
    return true;
}

// Chooses 32-bit ids (version 1) when any id exceeds 16 bits, otherwise version 0.
Bytes writeIref(const std::vector<Reference>& refs) {
    bool big = false;
    for (const auto& r : refs) {
        big = big || r.from > 0xFFFF;
        for (auto t : r.to) big = big || t > 0xFFFF;
    }
    const std::size_t idSize = big ? 4 : 2;
    Bytes b;
    beginBox(b, "iref", big ? 1 : 0);
    for (const auto& r : refs) {
        const std::size_t start = b.size();
        beginBox(b, r.type);
        putBe(b, r.from, idSize);
        putBe(b, r.to.size(), 2);
        for (auto t : r.to) putBe(b, t, idSize);
        endBox(b, start);
    }
    endBox(b, 0);
    return b;
}

bool isType(const Box& b, const char* type) { return std::memcmp(b.type, type, 4) == 0; }

Error corrupt(const char* what) { return ioError(kCorrupt, std::string("HEIF structure: ") + what); }

// The parts of a HEIF file's 'meta' box the EXIF rewrite reads.
struct HeifMeta {
    std::vector<Box> top;    // the file's top-level boxes
    std::size_t metaAt = 0;  // index of 'meta' in top
    Box meta;
    std::vector<Box> children;                       // of 'meta'
    int iloc = -1, iinf = -1, iref = -1, idat = -1;  // indices into children, -1 when absent
    // Primary item id from 'pitm'; the new EXIF reference points at it.
    std::uint32_t primary = 0;
    ItemLocations locs;
    std::vector<ItemInfo> infos;
    std::vector<Reference> refs;
};

// Locates 'meta' and parses pitm, iloc, iinf and, when present, iref; a missing pitm, iloc or iinf
// is reported as corrupt.
Result<HeifMeta> readHeifMeta(const Bytes& file) {
    HeifMeta m;
    if (!boxes(file, 0, file.size(), m.top)) return corrupt("top-level boxes are damaged");
    auto metaIt = std::find_if(m.top.begin(), m.top.end(), [](const Box& b) { return isType(b, "meta"); });
    if (metaIt == m.top.end()) return corrupt("no 'meta' box");
    m.metaAt = std::size_t(metaIt - m.top.begin());
    m.meta = *metaIt;
    // Boxes after 'meta' are moved by the rewrite; a 'moov' there would hold offsets that are not
    // adjusted, so such files are refused.
    for (auto it = metaIt + 1; it != m.top.end(); ++it)
        if (isType(*it, "moov")) return ioError(kUnsupported, "HEIF sequences are not rewritten");
    // 'meta' must at least hold its 4 bytes of version and flags.
    if (m.meta.size < m.meta.header + 4) return corrupt("'meta' is empty");

    if (!boxes(file, m.meta.payload() + 4, m.meta.end(), m.children)) return corrupt("'meta' children are damaged");
    int pitm = -1;
    for (std::size_t i = 0; i < m.children.size(); ++i) {
        const Box& c = m.children[i];
        int* slot = isType(c, "iloc")   ? &m.iloc
                    : isType(c, "iinf") ? &m.iinf
                    : isType(c, "iref") ? &m.iref
                    : isType(c, "pitm") ? &pitm
                    : isType(c, "idat") ? &m.idat
                                        : nullptr;
        if (slot) *slot = int(i);  // the last of a kind, as before
    }
    if (m.iloc < 0 || m.iinf < 0 || pitm < 0) return corrupt("'iloc', 'iinf' or 'pitm' missing");
    {
        const Box& p = m.children[std::size_t(pitm)];
        ByteReader c(file, p.payload(), p.end());
        const int v = int(c.read(1));
        c.skip(3);
        // pitm version 0 stores a 16-bit id, later versions a 32-bit one.
        m.primary = std::uint32_t(c.read(v == 0 ? 2 : 4));
        if (!c.ok()) return corrupt("'pitm' is damaged");
    }
    if (!parseIloc(file, m.children[std::size_t(m.iloc)], m.locs)) return corrupt("'iloc' is damaged");
    if (!parseIinf(file, m.children[std::size_t(m.iinf)], m.infos)) return corrupt("'iinf' is damaged");
    if (m.iref >= 0 && !parseIref(file, m.children[std::size_t(m.iref)], m.refs)) return corrupt("'iref' is damaged");
    return m;
}

// What the rewrite changes: the old EXIF items go (their bytes zeroed), one new item comes.
struct ExifEdit {
    // Ids of every item typed 'Exif'; all of them are removed.
    std::set<std::uint32_t> oldExif;
    std::uint32_t newId = 0;
    // Ranges of the old EXIF to zero: absolute position in the old file (or in 'idat'), length.
    struct Span {
        std::uint64_t at, length;
        bool inIdat;
    };
    std::vector<Span> wipe;
    std::vector<Location> kept;  // every other item's location
    Bytes payload;               // the new EXIF item's data; empty when EXIF is removed
    // Widths the rewritten iloc uses for offsets and lengths; planExifEdit widens them to 8 when
    // needed.
    std::size_t offsetSize = 4, lengthSize = 4;
    std::vector<Reference> refs;
    Bytes iinf;  // the rebuilt item-info box

    bool addsExif() const { return !payload.empty(); }
};

// The item infos: the kept entries verbatim plus one for the new EXIF.
Bytes rebuildIinf(const Bytes& file, const HeifMeta& m, const ExifEdit& e) {
    // Number of entries written, which becomes the iinf entry count.
    std::size_t n = 0;
    Bytes entries;
    for (const auto& i : m.infos) {
        // Old EXIF entries are dropped; the others keep their exact bytes, versions and names.
        if (e.oldExif.count(i.id)) continue;
        entries.insert(entries.end(), file.begin() + std::ptrdiff_t(i.box.start),
                       file.begin() + std::ptrdiff_t(i.box.end()));
        ++n;
    }
    if (e.addsExif()) {
        const std::size_t start = entries.size();
        // A 32-bit id needs infe version 3.
        const int v = e.newId > 0xFFFF ? 3 : 2;
        beginBox(entries, "infe", v, 1);  // hidden: not a picture
        putBe(entries, e.newId, v == 2 ? 2 : 4);
        putBe16(entries, 0);
        // Type 'Exif' followed by a zero byte as the empty item name.
        entries.insert(entries.end(), {'E', 'x', 'i', 'f', 0});
        endBox(entries, start);
        ++n;
    }
    Bytes box;
    // iinf version 1 stores a 32-bit count, needed above 65535 entries.
    const int v = n > 0xFFFF ? 1 : 0;
    beginBox(box, "iinf", v);
    putBe(box, n, v == 0 ? 2 : 4);
    box.insert(box.end(), entries.begin(), entries.end());
    endBox(box, 0);
    return box;
}

// Decides which items stay, collects the old EXIF ranges to wipe, builds the new payload,
// references and iinf; fails when no item id is free or kept data lies inside 'meta'.
Result<ExifEdit> planExifEdit(const Bytes& file, const HeifMeta& m, const Bytes& exif) {
    ExifEdit e;
    std::uint32_t maxId = 0;
    for (const auto& i : m.infos) {
        maxId = std::max(maxId, i.id);
        if (std::memcmp(i.type, "Exif", 4) == 0) e.oldExif.insert(i.id);
    }
    for (const auto& l : m.locs.items) maxId = std::max(maxId, l.id);
    if (maxId == 0xFFFFFFFF) return ioError(kUnsupported, "no free item ID");
    // E.g. items 1, 2 and 7 give the new EXIF the id 8.
    e.newId = maxId + 1;

    for (const auto& l : m.locs.items) {
        if (!e.oldExif.count(l.id)) {
            e.kept.push_back(l);
            continue;
        }
        // Data in another file (non-zero data reference) is not in these bytes and is left alone;
        // method 2 data is not wiped.
        if (l.dataRef != 0) continue;
        for (const auto& x : l.extents)
            if (l.method == 0 || l.method == 1) e.wipe.push_back({l.base + x.offset, x.length, l.method == 1});
    }
    // Data in the file (method 0) behind 'meta' moves; data inside 'meta' cannot be followed.
    for (const auto& l : e.kept) {
        // Only file-offset data in this file moves with the boxes behind 'meta'.
        if (l.method != 0 || l.dataRef != 0) continue;
        for (const auto& x : l.extents) {
            const std::uint64_t at = l.base + x.offset;
            if (at >= m.meta.start && at < m.meta.end()) return ioError(kUnsupported, "HEIF item data inside 'meta'");
        }
    }
    if (!exif.empty()) {
        // Same layout as a freshly composed file: offset 6 to the TIFF header, then 'Exif\0\0' and
        // the EXIF bytes.
        putBe32(e.payload, 6);
        e.payload.insert(e.payload.end(), {'E', 'x', 'i', 'f', 0, 0});
        e.payload.insert(e.payload.end(), exif.begin(), exif.end());
    }
    // Upper bound on the new file size with 1 MiB of slack for 'meta' growth; past 4 GiB, 8-byte
    // offsets are used.
    const std::uint64_t newFileBound = std::uint64_t(file.size()) + e.payload.size() + (1u << 20);
    e.offsetSize = newFileBound > 0xFFFFFFFFull ? 8 : 4;
    for (const auto& l : e.kept)
        for (const auto& x : l.extents) e.lengthSize = x.length > 0xFFFFFFFFull ? 8 : e.lengthSize;

    // References: drop the old EXIF's, point the new one at the primary image.
    for (auto r : m.refs) {
        // References from an old EXIF item go; references whose only targets were old EXIF items
        // go once no target is left.
        if (e.oldExif.count(r.from)) continue;
        r.to.erase(std::remove_if(r.to.begin(), r.to.end(), [&](std::uint32_t t) { return e.oldExif.count(t) > 0; }),
                   r.to.end());
        if (!r.to.empty()) e.refs.push_back(std::move(r));
    }
    if (e.addsExif()) e.refs.push_back(Reference{{'c', 'd', 's', 'c', 0}, e.newId, {m.primary}});
    e.iinf = rebuildIinf(file, m, e);
    return e;
}

// The new 'meta' box when everything behind the old one moves by `delta` and the new EXIF
// lands at `exifAt`; empty when it would not fit a 32-bit box size.
Bytes buildMeta(const Bytes& file, const HeifMeta& hm, const ExifEdit& e, std::int64_t delta, std::uint64_t exifAt) {
    // Copies every child of the old 'meta' in its order except iloc, iinf and iref, which are
    // replaced by rebuilt ones.
    const Box& meta = hm.meta;
    ItemLocations out;
    out.indexSize = hm.locs.indexSize;
    for (auto l : e.kept) {
        // Only file-offset data in this file is relocated; idat and external data keep their
        // offsets.
        if (l.method == 0 && l.dataRef == 0) {
            // Move the base when it points behind 'meta', else the extents that do.
            if (l.base >= meta.end()) {
                // E.g. base 5000 behind a 'meta' that grew by 30 bytes becomes 5030, and the
                // extent offsets stay as they are.
                l.base = std::uint64_t(std::int64_t(l.base) + delta);
            } else {
                for (auto& x : l.extents)
                    if (l.base + x.offset >= meta.end()) x.offset = std::uint64_t(std::int64_t(x.offset) + delta);
            }
        }
        out.items.push_back(std::move(l));
    }
    // The new EXIF is a single extent at exifAt with base 0.
    if (e.addsExif()) out.items.push_back(Location{e.newId, 0, 0, 0, {Extent{0, exifAt, e.payload.size()}}});
    Bytes m;
    // Header plus version and flags of the old 'meta'; the size word is overwritten below.
    m.insert(m.end(), file.begin() + std::ptrdiff_t(meta.start), file.begin() + std::ptrdiff_t(meta.payload() + 4));
    if (meta.header == 16) m.erase(m.begin() + 8, m.begin() + 16);  // rewrite as a 32-bit size box
    auto append = [&m](const Bytes& b) { m.insert(m.end(), b.begin(), b.end()); };
    for (std::size_t i = 0; i < hm.children.size(); ++i) {
        const Box& c = hm.children[i];
        if (int(i) == hm.iloc) {
            append(writeIloc(out, e.offsetSize, e.lengthSize));
        } else if (int(i) == hm.iinf) {
            append(e.iinf);
            // Without an existing iref, the new one is placed right after iinf.
            if (hm.iref < 0 && !e.refs.empty()) append(writeIref(e.refs));
        } else if (int(i) == hm.iref) {
            // An iref left with no references is omitted.
            if (!e.refs.empty()) append(writeIref(e.refs));
        } else {
            const std::size_t at = m.size();
            m.insert(m.end(), file.begin() + std::ptrdiff_t(c.start), file.begin() + std::ptrdiff_t(c.end()));
            // Zeroes old EXIF ranges inside the copied 'idat' when they lie within its payload;
            // ranges that do not fit are skipped.
            if (int(i) == hm.idat)
                for (const auto& s : e.wipe)
                    if (s.inIdat && s.at <= c.size - c.header && s.length <= c.size - c.header - s.at)
                        std::fill_n(m.begin() + std::ptrdiff_t(at + c.header + s.at), s.length, 0);
        }
    }
    // The size is cleared for endBox to set; a 64-bit header has already been shortened to 8
    // bytes.
    m[0] = 0, m[1] = 0, m[2] = 0, m[3] = 0;
    // Over 4 GiB the 32-bit size cannot hold the box, so an empty result signals failure to the
    // caller.
    if (m.size() > 0xFFFFFFFFull) return Bytes{};
    endBox(m, 0);
    return m;
}

// The new file: everything before 'meta', the new 'meta', the boxes behind it (moved by
// delta), old EXIF bytes zeroed, and the new EXIF in an 'mdat' of its own at the end.
Result<Bytes> assemble(const Bytes& file, const HeifMeta& hm, const ExifEdit& e, const Bytes& newMeta,
                       std::int64_t delta, std::uint64_t exifAt) {
    const Box& meta = hm.meta;
    Bytes out;
    out.reserve(file.size() + e.payload.size() + 64);
    // Bytes before 'meta' keep their places, so offsets into them need no change.
    out.insert(out.end(), file.begin(), file.begin() + std::ptrdiff_t(meta.start));
    out.insert(out.end(), newMeta.begin(), newMeta.end());
    for (std::size_t i = hm.metaAt + 1; i < hm.top.size(); ++i) {
        const Box& b = hm.top[i];
        const std::size_t at = out.size();
        out.insert(out.end(), file.begin() + std::ptrdiff_t(b.start), file.begin() + std::ptrdiff_t(b.end()));
        // A size-0 box last in the old file would now run on into the appended 'mdat', so it gets
        // its explicit size.
        if (ByteReader(file, b.start, b.end()).u32() == 0) {  // "to the end of the file" no longer holds
            if (b.size > 0xFFFFFFFFull) return ioError(kUnsupported, "open-ended box too large");
            storeBe32(out, at, std::uint32_t(b.size));
        }
    }
    for (const auto& s : e.wipe) {
        if (s.inIdat) continue;
        // A range behind 'meta' is zeroed at its shifted position, one wholly before 'meta' in
        // place; ranges overlapping 'meta' are skipped.
        if (s.at >= meta.end() && s.at <= file.size() && s.length <= file.size() - s.at)
            std::fill_n(out.begin() + std::ptrdiff_t(std::int64_t(s.at) + delta), s.length, 0);
        else if (s.at + s.length <= meta.start)
            std::fill_n(out.begin() + std::ptrdiff_t(s.at), s.length, 0);
    }
    if (e.addsExif()) {
        // exifAt came from the probe size; a real 'meta' of another size would put the EXIF where
        // iloc does not point.
        if (out.size() != exifAt - 8) return ioError(kEncode, "HEIF layout mismatch");
        // The appended 'mdat' uses a 32-bit size.
        putBe32(out, std::uint32_t(8 + e.payload.size()));
        out.insert(out.end(), {'m', 'd', 'a', 't'});
        out.insert(out.end(), e.payload.begin(), e.payload.end());
    }
    return out;
}

}  // namespace

// Replaces all EXIF items with exif, or removes them when exif is empty, and returns the new file
// bytes.
Result<Bytes> heifReplaceExif(const Bytes& file, const Bytes& exif) {
    auto meta = readHeifMeta(file);
    if (!meta) return meta.error();
    auto edit = planExifEdit(file, *meta, exif);
    if (!edit) return edit.error();
    // The new 'meta' moves everything behind it: build it once to learn by how much.
    const Bytes probe = buildMeta(file, *meta, *edit, 0, 0);
    if (probe.empty()) return ioError(kUnsupported, "'meta' too large");
    const std::int64_t delta = std::int64_t(probe.size()) - std::int64_t(meta->meta.size);
    // The new 'mdat' header begins where the shifted old file ends, its payload 8 bytes later.
    // E.g. a 1000-byte file whose 'meta' grows from 200 to 230 bytes gives delta 30 and exifAt
    // 1038.
    const std::uint64_t exifAt = std::uint64_t(std::int64_t(file.size()) + delta) + 8;
    return assemble(file, *meta, *edit, buildMeta(file, *meta, *edit, delta, exifAt), delta, exifAt);
}

// Maps item ids to EXIF orientation values derived from their irot and imir properties; items with
// neither are absent, and damaged top-level, meta, iprp or ipco structure gives an empty map.
std::map<std::uint32_t, int> heifOrientations(std::span<const std::uint8_t> file) {
    std::map<std::uint32_t, int> out;
    std::vector<Box> top, children, props;
    if (!boxes(file, 0, file.size(), top)) return out;
    auto meta = std::find_if(top.begin(), top.end(), [](const Box& b) { return std::memcmp(b.type, "meta", 4) == 0; });
    if (meta == top.end() || meta->size < meta->header + 4 || !boxes(file, meta->payload() + 4, meta->end(), children))
        return out;
    auto iprp = std::find_if(children.begin(), children.end(),
                             [](const Box& b) { return std::memcmp(b.type, "iprp", 4) == 0; });
    if (iprp == children.end() || !boxes(file, iprp->payload(), iprp->end(), props)) return out;
    const Box* ipco = nullptr;
    std::vector<const Box*> ipmas;
    for (const auto& b : props) {
        if (!std::memcmp(b.type, "ipco", 4)) ipco = &b;
        if (!std::memcmp(b.type, "ipma", 4)) ipmas.push_back(&b);
    }
    std::vector<Box> properties;
    if (!ipco || !boxes(file, ipco->payload(), ipco->end(), properties)) return out;
    // Every 'ipma' is read; a later entry for the same item overwrites an earlier result.
    for (const Box* ipma : ipmas) {
        ByteReader c(file, ipma->payload(), ipma->end());
        const int version = int(c.read(1));
        const std::uint32_t flags = std::uint32_t(c.read(3));
        const std::uint64_t entries = c.read(4);
        for (std::uint64_t e = 0; e < entries && c.ok(); ++e) {
            const auto item = std::uint32_t(c.read(version < 1 ? 2 : 4));
            const auto n = c.read(1);
            int rotation = -1, mirror = -1;
            for (std::uint64_t a = 0; a < n && c.ok(); ++a) {
                const auto index = (flags & 1) ? c.read(2) & 0x7FFF : c.read(1) & 0x7F;
                if (index == 0 || index > properties.size()) continue;
                const Box& p = properties[index - 1];
                if (p.size <= p.header) continue;
                // The low 2 bits of the first payload byte are the counter-clockwise quarter
                // turns; for imir the lowest bit is the axis.
                if (!std::memcmp(p.type, "irot", 4)) rotation = file[p.payload()] & 3;
                if (!std::memcmp(p.type, "imir", 4)) mirror = file[p.payload()] & 1;
            }
            if (rotation < 0 && mirror < 0) continue;
            // Rotation (counter-clockwise quarter turns) first, then the mirror, as EXIF values.
            static const int plain[4] = {1, 8, 3, 6}, leftRight[4] = {2, 7, 4, 5}, topBottom[4] = {4, 5, 2, 7};
            // Without irot the rotation index is 0. E.g. irot 1 alone gives plain[1] = 8; imir
            // axis 0 alone gives leftRight[0] = 2.
            const int r = std::max(rotation, 0);
            out[item] = mirror < 0 ? plain[r] : mirror == 0 ? leftRight[r] : topBottom[r];
        }
    }
    return out;
}

}  // namespace platform::imageio
