// A HEIC with auxiliary images (gain map, depth): libheif 1.15 writes no auxiliary images, so
// each picture is HEVC-coded on its own through libheif and the items are put together here:
// the primary image, its auxiliary images ('auxl' with an 'auxC' type, and for depth the
// depth representation SEI that readers take the value range from), the EXIF item and an XMP
// item per auxiliary image that has metadata.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Internal.h"

namespace platform::imageio {
namespace {

// URN written as the 'auxC' type of a gain-map item; that item also gets an 'auxl' reference to
// the primary and, when its metadata yields any field, an XMP item.
constexpr const char* kGainMapURN = "urn:com:apple:photo:2020:aux:hdrgainmap";
// URN for depth and disparity maps; unlike the gain map, their 'auxC' also carries the subtype
// built by depthSubtype.
constexpr const char* kDepthURN = "urn:mpeg:hevc:2015:auxid:2";

// A box found by childBoxes: [begin, end) are absolute positions in the scanned bytes, header
// included, and type holds the four-character code plus a terminating zero.
struct Span {
    std::size_t begin = 0, end = 0;
    char type[5] = {};
};

// The boxes in [begin, end) of `d`; false when they do not tile it.
bool childBoxes(const Bytes& d, std::size_t begin, std::size_t end, std::vector<Span>& out) {
    ByteReader r(d, begin, end);
    while (r.remaining() > 0) {
        Span s;
        s.begin = r.pos();
        // A 32-bit size of 1 means a 64-bit size follows the type, so the header grows to 16
        // bytes; a size of 0 is not accepted here because it fails the size < header check.
        std::uint64_t size = r.u32();
        r.copy(s.type, 4);
        std::size_t header = 8;
        if (size == 1) size = r.u64(), header = 16;
        // Rejects truncated headers, sizes smaller than their own header and boxes running past
        // end; e.g. a box at 100 claiming 50 bytes inside [100, 120) fails.
        if (!r.ok() || size < header || size > end - s.begin) return false;
        s.end = s.begin + std::size_t(size);
        out.push_back(s);
        // Skips the payload so the next pass starts at the following box; success needs the boxes
        // to consume the range exactly.
        r.skip(std::size_t(size) - header);
    }
    return true;
}

// First box of the given type, or null; later duplicates are ignored.
const Span* find(const std::vector<Span>& boxes, const char* type) {
    for (const auto& b : boxes)
        if (std::memcmp(b.type, type, 4) == 0) return &b;
    return nullptr;
}

// Header length from the box's first word: 16 for the 64-bit size form, otherwise 8. It is called
// only for 'meta', whose children start after this header plus 4 bytes of version and flags.
std::size_t headerOf(const Bytes& d, const Span& s) { return ByteReader(d.data(), d.size()).u32At(s.begin) == 1u ? 16 : 8; }

// The items libheif wrote for one picture: the coded image, or for a picture smaller than the
// encoder's minimum a grid over a padded tile. Data is resolved to bytes (from 'mdat' or
// 'idat'); properties keep their "essential" flags; references are by the file's item ids.
struct SubItem {
    // Item id as numbered in libheif's file, before addPicture renumbers it.
    std::uint32_t id = 0;
    char type[4] = {};
    Bytes data;
    // Each property is the complete box copied from 'ipco', paired with its essential flag from
    // 'ipma'.
    std::vector<std::pair<Bytes, bool>> properties;
};
// One 'iref' entry: a reference type with its source and target ids in the encoder's numbering.
struct SubReference {
    char type[4] = {};
    std::uint32_t from = 0;
    std::vector<std::uint32_t> to;
};
struct CodedPicture {
    // Id from 'pitm'; takePicture fails unless 'iinf' lists an item with this id.
    std::uint32_t primary = 0;
    std::vector<SubItem> items;
    std::vector<SubReference> refs;
};

// Parses the single-picture HEIF libheif produced into items, their data, properties and
// references, so addPicture can renumber them into the composed file. Each failing step returns an
// encode error naming the part that did not parse.
Result<CodedPicture> takePicture(const Bytes& file) {
    const auto bad = [](const char* what) { return ioError(kEncode, std::string("HEIF encoder output: ") + what); };
    std::vector<Span> top, meta, iprp, ipco, infes, irefs;
    if (!childBoxes(file, 0, file.size(), top)) return bad("boxes");
    const Span* m = find(top, "meta");
    // 'meta' is a full box: its children begin after the header and 4 bytes of version and flags.
    if (!m || !childBoxes(file, m->begin + headerOf(file, *m) + 4, m->end, meta)) return bad("no meta");
    const Span *pitm = find(meta, "pitm"), *iloc = find(meta, "iloc"), *pr = find(meta, "iprp"),
               *iinf = find(meta, "iinf"), *idat = find(meta, "idat"), *iref = find(meta, "iref");
    if (!pitm || !iloc || !pr || !iinf || !childBoxes(file, pr->begin + 8, pr->end, iprp)) return bad("no item boxes");
    const Span *pc = find(iprp, "ipco"), *pm = find(iprp, "ipma");
    if (!pc || !pm || !childBoxes(file, pc->begin + 8, pc->end, ipco)) return bad("no properties");

    CodedPicture out;
    ByteReader p(file, pitm->begin + 8, pitm->end);
    const int pitmVersion = p.u8();
    p.skip(3);
    // pitm version 0 stores a 16-bit item id, later versions a 32-bit one.
    out.primary = pitmVersion == 0 ? p.u16() : p.u32();

    // Items, in the order iinf lists them.
    ByteReader ii(file, iinf->begin + 8, iinf->end);
    const int iinfVersion = ii.u8();
    ii.skip(3);
    // The entry count is read only to advance; the 'infe' boxes that follow are what gets walked.
    ii.read(iinfVersion == 0 ? 2 : 4);
    if (!ii.ok() || !childBoxes(file, ii.pos(), iinf->end, infes)) return bad("item list");
    for (const auto& e : infes) {
        ByteReader r(file, e.begin + 8, e.end);
        const int v = r.u8();
        r.skip(3);
        // Versions 0 and 1 of 'infe' carry no item type, so they are refused.
        if (v < 2) return bad("item entry version");
        SubItem item;
        // infe version 2 has a 16-bit id, version 3 a 32-bit one; the 2 bytes skipped next are the
        // protection index.
        item.id = std::uint32_t(r.read(v == 2 ? 2 : 4));
        r.skip(2);
        r.copy(item.type, 4);
        if (!r.ok()) return bad("item entry");
        out.items.push_back(std::move(item));
    }
    // Linear search by id; null for ids 'iinf' did not list, whose data and properties are then
    // skipped.
    auto itemWithId = [&](std::uint64_t id) -> SubItem* {
        for (auto& item : out.items)
            if (item.id == id) return &item;
        return nullptr;
    };

    // Item data (iloc versions 0…2; file offsets or the 'idat' box).
    ByteReader l(file, iloc->begin + 8, iloc->end);
    const int version = l.u8();
    l.skip(3);
    // Each byte packs two 4-bit field widths in bytes: offset and length, then base and index
    // (index only from version 1).
    const int sizes = l.u8(), sizes2 = l.u8();
    const std::size_t offsetSize = sizes >> 4, lengthSize = sizes & 15, baseSize = sizes2 >> 4,
                      indexSize = version >= 1 ? (sizes2 & 15) : 0;
    const std::uint64_t count = l.read(version < 2 ? 2 : 4);
    for (std::uint64_t i = 0; i < count && l.ok(); ++i) {
        const std::uint64_t id = l.read(version < 2 ? 2 : 4);
        int method = 0;
        // Only the low 4 bits of this 16-bit field are the construction method: 0 is file offsets,
        // 1 is offsets into 'idat'.
        if (version >= 1) method = int(l.u16() & 15);
        l.skip(2);  // data reference index
        const std::uint64_t base = l.read(baseSize);
        const std::uint64_t extents = l.u16();
        SubItem* item = itemWithId(id);
        for (std::uint64_t e = 0; e < extents && l.ok(); ++e) {
            l.read(indexSize);
            // An extent's position is base plus its own offset; several extents of one item are
            // concatenated in order into its data.
            std::uint64_t offset = base + l.read(offsetSize), length = l.read(lengthSize);
            if (!item) continue;
            std::uint64_t limit = file.size();
            if (method == 1) {
                if (!idat) return bad("no idat");
                // idat offsets are relative to the box payload, so they are shifted to file
                // positions and bounded by the box end instead of the file end.
                offset += idat->begin + 8;
                limit = idat->end;
            } else if (method != 0) {
                return bad("item data construction");
            }
            // Written so it cannot overflow: e.g. offset 900 with length 200 in a 1000-byte file
            // fails because 200 > 1000 - 900.
            if (offset > limit || length > limit - offset) return bad("item data");
            item->data.insert(item->data.end(), file.begin() + std::ptrdiff_t(offset),
                              file.begin() + std::ptrdiff_t(offset + length));
        }
    }
    if (!l.ok()) return bad("item locations");

    ByteReader a(file, pm->begin + 8, pm->end);
    const int ipmaVersion = a.u8();
    // Flag bit 0 selects 16-bit association entries (essential bit plus 15-bit index) instead of
    // 8-bit ones (essential bit plus 7-bit index).
    const std::uint32_t flags = std::uint32_t(a.read(3));
    const std::uint64_t entries = a.u32();
    for (std::uint64_t e = 0; e < entries && a.ok(); ++e) {
        const std::uint64_t id = a.read(ipmaVersion < 1 ? 2 : 4);
        const std::uint64_t n = a.u8();
        SubItem* item = itemWithId(id);
        for (std::uint64_t k = 0; k < n && a.ok(); ++k) {
            const std::uint64_t v = (flags & 1) ? a.u16() : a.u8();
            const bool essential = (flags & 1) ? (v & 0x8000) : (v & 0x80);
            const std::uint64_t index = (flags & 1) ? (v & 0x7FFF) : (v & 0x7F);
            // Property indices are 1-based into 'ipco'; index 0 means no property, and
            // out-of-range entries or entries of unlisted items are dropped.
            if (!item || index == 0 || index > ipco.size()) continue;
            const Span& s = ipco[index - 1];
            item->properties.emplace_back(
                Bytes(file.begin() + std::ptrdiff_t(s.begin), file.begin() + std::ptrdiff_t(s.end)), essential);
        }
    }
    if (!a.ok()) return bad("property associations");

    if (iref) {
        ByteReader r(file, iref->begin + 8, iref->end);
        const int irefVersion = r.u8();
        r.skip(3);
        if (!r.ok() || !childBoxes(file, r.pos(), iref->end, irefs)) return bad("references");
        // iref version 0 uses 16-bit item ids, version 1 32-bit ones; each child box's type is the
        // reference type.
        const std::size_t idSize = irefVersion == 0 ? 2 : 4;
        for (const auto& b : irefs) {
            ByteReader rr(file, b.begin + 8, b.end);
            SubReference ref;
            std::memcpy(ref.type, b.type, 4);
            ref.from = std::uint32_t(rr.read(idSize));
            const std::uint64_t n = rr.u16();
            for (std::uint64_t k = 0; k < n && rr.ok(); ++k) ref.to.push_back(std::uint32_t(rr.read(idSize)));
            if (!rr.ok()) return bad("reference");
            out.refs.push_back(std::move(ref));
        }
    }
    if (!itemWithId(out.primary)) return bad("no primary item");
    return out;
}

// Starts a box with a zero size for endBox to patch; with version >= 0 it is a full box with an
// 8-bit version and 24-bit flags. Callers keep the start offset and call endBox once the contents
// are appended.
void beginBox(Bytes& b, const char* type, int version = -1, std::uint32_t flags = 0) {
    putBe32(b, 0);
    b.insert(b.end(), type, type + 4);
    if (version >= 0) putBe32(b, (std::uint32_t(version) << 24) | (flags & 0xFFFFFF));
}
// Writes the byte count from start to the current end as the 32-bit size at start, so nested boxes
// are closed innermost first.
void endBox(Bytes& b, std::size_t start) { storeBe32(b, start, std::uint32_t(b.size() - start)); }
// Zero-terminated string; an empty string writes a single zero byte.
void putText(Bytes& b, const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
}

// Bits, most significant first, for the SEI payload.
class BitWriter {
public:
    // Writes the low n bits of v, most significant first; higher bits of v are ignored.
    void put(std::uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) bit(int((v >> i) & 1));
    }
    // Unsigned Exp-Golomb code: len zeros, then x = v + 1 in len + 1 bits. E.g. v = 2 gives x = 3,
    // len = 1, bits 0 11.
    void ue(std::uint32_t v) {
        const std::uint64_t x = std::uint64_t(v) + 1;
        int len = 0;
        while ((x >> len) > 1) ++len;
        put(0, len);
        put(x, len + 1);
    }
    // Appends the stop bit and zero-pads to a byte boundary, giving whole bytes for the SEI
    // payload.
    Bytes finish() {
        bit(1);  // rbsp stop bit
        while (n_ % 8) bit(0);
        return out_;
    }

private:
    // Opens a fresh zero byte every 8 bits and sets bit n_ % 8 counting from the most significant.
    void bit(int b) {
        if (n_ % 8 == 0) out_.push_back(0);
        if (b) out_.back() |= std::uint8_t(0x80 >> (n_ % 8));
        ++n_;
    }
    Bytes out_;
    int n_ = 0;
};

// depth_rep_info_element: sign, 7-bit exponent, 32-bit mantissa (ITU-T H.265 annex I).
void putDepthElement(BitWriter& w, double v) {
    w.put(v < 0 ? 1 : 0, 1);
    v = std::fabs(v);
    // Zero, NaN and infinities become exponent 0 with mantissa 0; the sign bit has already been
    // written.
    if (!(v > 0) || !std::isfinite(v)) {
        w.put(0, 7), w.put(31, 5), w.put(0, 32);
        return;
    }
    // The exponent is biased by 31 and clamped to 1..126, so magnitudes below 2^-30 or from 2^96
    // up saturate through the mantissa clamp.
    int e = int(std::floor(std::log2(v))) + 31;
    e = std::clamp(e, 1, 126);
    // The mantissa is the fraction above the leading 1. E.g. v = 1.5: floor(log2) = 0, e = 31, m =
    // 1.5 / 1 - 1 = 0.5, written as 0.5 * 2^32 = 2147483648.
    const double m = std::clamp(v / std::ldexp(1.0, e - 31) - 1.0, 0.0, 1.0 - 1e-12);
    w.put(std::uint32_t(e), 7);
    w.put(31, 5);  // mantissa length 32
    w.put(std::uint64_t(std::floor(m * 4294967296.0)), 32);
}

// The aux_subtype of a depth image: one prefix SEI NAL holding depth_representation_info
// with the range the samples span (disparity: DMin…DMax; depth: ZNear…ZFar as uniform Z).
Bytes depthSubtype(const AuxiliaryData& aux) {
    const bool disparity = aux.type == AuxiliaryType::Disparity;
    // Missing or non-numeric metadata makes the range default to 0…1.
    const double lo = aux.metadata.get(disparity ? "DMin" : "ZNear").number().value_or(0.0);
    const double hi = aux.metadata.get(disparity ? "DMax" : "ZFar").number().value_or(1.0);
    BitWriter w;
    if (disparity) {
        // Presence flags in the order z_near, z_far, d_min, d_max.
        w.put(0b0011, 4);  // d_min and d_max
        w.ue(1);           // uniform disparity
        w.ue(0);           // disparity reference view
        putDepthElement(w, lo);
        putDepthElement(w, hi);
    } else {
        w.put(0b1100, 4);  // z_near and z_far
        w.ue(2);           // uniform Z
        putDepthElement(w, lo);
        putDepthElement(w, hi);
    }
    // Either branch yields 97 or 98 bits plus the stop bit, i.e. 13 bytes, so the single
    // payload-size byte below holds the size.
    const Bytes payload = w.finish();
    // Two-byte HEVC NAL header, then SEI payload type and payload size as single bytes.
    Bytes nal{0x4E, 0x01, 177, std::uint8_t(payload.size())};  // prefix SEI, depth_representation_info
    nal.insert(nal.end(), payload.begin(), payload.end());
    nal.push_back(0x80);  // rbsp trailing bits of the SEI message
    Bytes out;
    // The outer 32-bit length covers the 4-byte NAL length that follows plus the NAL itself.
    putBe32(out, std::uint32_t(nal.size() + 4));
    putBe32(out, std::uint32_t(nal.size()));
    out.insert(out.end(), nal.begin(), nal.end());
    return out;
}

// XMP for a gain map: one HDRGainMap element per metadata entry whose name is only letters and
// digits and whose value is numeric; empty when none qualify, in which case no XMP item is added.
std::string xmpFor(const Dict& metadata) {
    std::string fields;
    for (const auto& [name, value] : metadata.entries()) {
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c); }))
            continue;
        std::string text;
        // A value counts as an integer only when its kind is Integer; other numbers go through
        // std::to_string, which prints six decimals, e.g. 2.5 as 2.500000.
        if (auto i = value.integer(); i && value.kind() == Value::Kind::Integer)
            text = std::to_string(*i);
        else if (auto n = value.number())
            text = std::to_string(*n);
        else
            continue;
        fields += "<HDRGainMap:" + name + ">" + text + "</HDRGainMap:" + name + ">";
    }
    if (fields.empty()) return {};
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
           "xmlns:HDRGainMap=\"http://ns.apple.com/HDRGainMap/1.0/\">" +
           fields + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

// irot / imir for an EXIF orientation: rotation (counter-clockwise quarter turns) first, then a
// left-right mirror.
std::pair<int, bool> transformFor(int orientation) {
    // Maps EXIF orientations 2–8 to (quarter turns, mirror); 1 and any other value give no
    // transform. E.g. 6 gives three counter-clockwise quarter turns, i.e. one clockwise, with no
    // mirror.
    switch (orientation) {
        case 2: return {0, true};
        case 3: return {2, false};
        case 4: return {2, true};
        case 5: return {3, true};
        case 6: return {3, false};
        case 7: return {1, true};
        case 8: return {1, false};
        default: return {0, false};
    }
}

// An item of the composed file; hidden sets infe flag 1, and contentType is written only when
// non-empty.
struct Item {
    std::uint16_t id;
    std::string type;
    bool hidden = false;
    std::string contentType;  // 'mime' items
    Bytes data;
    std::vector<std::pair<Bytes, bool>> properties;
};

struct Reference {
    std::string type;
    std::uint16_t from;
    std::vector<std::uint16_t> to;
};

// Serializes the whole 'meta' box without item data: iloc places each item's data back to back
// from dataAt on, in the order of items, so the 'mdat' must be written in that same order.
Bytes buildMeta(const std::vector<Item>& items, std::uint16_t primary, const std::vector<Reference>& refs,
                std::uint64_t dataAt) {
    Bytes m;
    beginBox(m, "meta", 0);
    std::size_t at = m.size();
    beginBox(m, "hdlr", 0);
    putBe32(m, 0);
    m.insert(m.end(), {'p', 'i', 'c', 't'});
    for (int i = 0; i < 3; ++i) putBe32(m, 0);
    m.push_back(0);
    endBox(m, at);

    at = m.size();
    beginBox(m, "pitm", 0);
    putBe16(m, primary);
    endBox(m, at);

    at = m.size();
    beginBox(m, "iloc", 0);
    // Version 0 iloc with 4-byte offsets and lengths and no base or index, so the box size does
    // not depend on dataAt; the caller bounds the file below 4 GiB before using these 32-bit
    // offsets.
    m.push_back(0x44);  // 4-byte offsets and lengths
    m.push_back(0x00);  // no base offset
    putBe16(m, std::uint16_t(items.size()));
    std::uint64_t offset = dataAt;
    for (const auto& item : items) {
        putBe16(m, item.id);
        putBe16(m, 0);  // this file
        putBe16(m, 1);  // one extent
        putBe32(m, std::uint32_t(offset));
        putBe32(m, std::uint32_t(item.data.size()));
        // E.g. dataAt 500 with items of 300 and 40 bytes places them at 500 and 800.
        offset += item.data.size();
    }
    endBox(m, at);

    at = m.size();
    beginBox(m, "iinf", 0);
    putBe16(m, std::uint16_t(items.size()));
    for (const auto& item : items) {
        const std::size_t e = m.size();
        // infe version 2: 16-bit id, protection index 0, the 4-character type and an empty name.
        beginBox(m, "infe", 2, item.hidden ? 1 : 0);
        putBe16(m, item.id);
        putBe16(m, 0);
        m.insert(m.end(), item.type.begin(), item.type.end());
        putText(m, "");
        if (!item.contentType.empty()) putText(m, item.contentType);
        endBox(m, e);
    }
    endBox(m, at);

    if (!refs.empty()) {
        at = m.size();
        beginBox(m, "iref", 0);
        for (const auto& ref : refs) {
            const std::size_t r = m.size();
            // A plain box per reference: 16-bit source id, target count and targets, matching iref
            // version 0.
            beginBox(m, ref.type.c_str());
            putBe16(m, ref.from);
            putBe16(m, std::uint16_t(ref.to.size()));
            for (auto t : ref.to) putBe16(m, t);
            endBox(m, r);
        }
        endBox(m, at);
    }

    at = m.size();
    beginBox(m, "iprp");
    const std::size_t ipco = m.size();
    beginBox(m, "ipco");
    // Properties are copied into ipco item by item without sharing identical boxes, so the running
    // index is simply 1, 2, … across all items.
    std::vector<std::vector<std::pair<int, bool>>> associations;
    int index = 0;
    for (const auto& item : items) {
        associations.emplace_back();
        for (const auto& [box, essential] : item.properties) {
            m.insert(m.end(), box.begin(), box.end());
            associations.back().emplace_back(++index, essential);
        }
    }
    endBox(m, ipco);
    const std::size_t ipma = m.size();
    // More than 127 properties do not fit the 7-bit index, so flag 1 switches every entry to 16
    // bits with a 15-bit index.
    beginBox(m, "ipma", 0, index > 127 ? 1 : 0);
    std::uint32_t withProperties = 0;
    // Only items with at least one property get an ipma entry, and the count written must match
    // them.
    for (const auto& a : associations) withProperties += a.empty() ? 0 : 1;
    putBe32(m, withProperties);
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (associations[i].empty()) continue;
        putBe16(m, items[i].id);
        m.push_back(std::uint8_t(associations[i].size()));
        for (const auto& [n, essential] : associations[i]) {
            if (index > 127)
                putBe16(m, std::uint16_t((essential ? 0x8000 : 0) | n));
            else
                m.push_back(std::uint8_t((essential ? 0x80 : 0) | n));
        }
    }
    endBox(m, ipma);
    endBox(m, at);
    // The outer 'meta' is closed last, after all its children have their sizes.
    endBox(m, 0);
    return m;
}

// The items of one coded picture, renumbered from `next` on; answers the new id of its
// primary item. Everything but the primary item is hidden (grid tiles).
std::uint16_t addPicture(CodedPicture picture, std::uint16_t& next, bool hidden, std::vector<Item>& items,
                         std::vector<Reference>& refs) {
    // Each sub-item gets the next free id in the order iinf listed them, and next is left past the
    // last one used.
    std::map<std::uint32_t, std::uint16_t> ids;
    for (auto& sub : picture.items) ids[sub.id] = next++;
    // The primary is visible unless the caller asks for hidden; tiles and every item of an
    // auxiliary picture are hidden. Data and properties are moved out, consuming picture.
    for (auto& sub : picture.items)
        items.push_back({ids[sub.id], std::string(sub.type, 4), hidden || sub.id != picture.primary, {},
                         std::move(sub.data), std::move(sub.properties)});
    for (const auto& r : picture.refs) {
        // Reference endpoints go through the same table, so they follow the renumbered items.
        Reference ref{std::string(r.type, 4), ids[r.from], {}};
        for (auto t : r.to) ref.to.push_back(ids[t]);
        refs.push_back(std::move(ref));
    }
    return ids[picture.primary];
}

// The HEVC encoder codes a picture with a side under 64 as a grid over a padded tile, and
// libheif cannot decode such a grid of grey samples: small auxiliary maps are stored enlarged
// by a whole factor (pixel repetition), which keeps what they say about the picture.
graphics::Bitmap enlargedToCodable(const graphics::Bitmap& grey) {
    constexpr int kMinSide = 64;
    // An invalid bitmap is returned as is, and the caller reports it.
    if (!grey.valid()) return grey;
    const int shorter = std::min(grey.width(), grey.height());
    if (shorter >= kMinSide) return grey;
    // Smallest whole factor lifting the shorter side to at least 64. E.g. a 20×40 map gives k =
    // (64 + 19) / 20 = 4 and is stored as 80×160.
    const int k = (kMinSide + shorter - 1) / shorter;
    graphics::Bitmap out = graphics::Bitmap::allocate(grey.width() * k, grey.height() * k, graphics::PixelFormat::Gray8,
                                                      grey.colorSpace(), grey.alphaMode());
    // A failed allocation returns the invalid bitmap, which the caller turns into an error.
    if (!out.valid()) return out;
    for (int y = 0; y < out.height(); ++y) {
        const std::uint8_t* in = grey.row(y / k);
        std::uint8_t* o = out.row(y);
        // Nearest-neighbour repetition: each source pixel fills a k×k block.
        for (int x = 0; x < out.width(); ++x) o[x] = in[x / k];
    }
    return out;
}

// Dereferences the first item with this id, so the id must be present, as the ids addPicture
// returns are.
Item& itemWithId(std::vector<Item>& items, std::uint16_t id) {
    return *std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.id == id; });
}

}  // namespace

// Codes the primary and each auxiliary picture separately, renumbers their items one after
// another, adds the EXIF item and the XMP items, then writes ftyp, meta and a single mdat.
Result<Bytes> encodeHeifWithAuxiliaries(const graphics::Bitmap& picture, int x265Quality, const char* preset,
                                        const Bytes& exif, int orientation, const std::vector<AuxiliaryData>& aux) {
    // The primary picture goes in opaque: an alpha plane would be an auxiliary image of its own.
    graphics::Bitmap opaque = picture;
    // Grey pictures keep their alpha mode; others are marked opaque so libheif codes no alpha
    // plane.
    if (opaque.format() != graphics::PixelFormat::Gray8) opaque.setAlphaMode(graphics::AlphaMode::Opaque);
    auto coded = encodeHeifWith(opaque, x265Quality, preset, {});
    if (!coded) return coded.error();
    auto main = takePicture(*coded);
    if (!main) return main.error();

    std::vector<Item> items;
    std::vector<Reference> refs;
    // Ids start at 1 and increase across all pictures and metadata items, keeping them unique in
    // the composed file.
    std::uint16_t next = 1;
    const std::uint16_t primary = addPicture(std::move(*main), next, false, items, refs);
    const auto [turns, mirror] = transformFor(orientation);
    auto& primaryProperties = itemWithId(items, primary).properties;
    // irot is a plain 9-byte box: size, type and one byte of quarter turns. Rotation is listed
    // before the mirror, the order transformFor assumes, and both are marked essential.
    if (turns) primaryProperties.push_back({Bytes{0, 0, 0, 9, 'i', 'r', 'o', 't', std::uint8_t(turns)}, true});
    if (mirror) primaryProperties.push_back({Bytes{0, 0, 0, 9, 'i', 'm', 'i', 'r', 1}, true});

    std::vector<std::pair<std::uint16_t, std::string>> xmps;
    for (const auto& a : aux) {
        graphics::Bitmap grey = enlargedToCodable(a.bitmap());
        // Reached when the auxiliary bitmap or its enlargement is not valid.
        if (!grey.valid()) return ioError(kBadArgument, "auxiliary image: its size does not fit its samples");
        auto codedAux = encodeHeifWith(grey, x265Quality, preset, {});
        if (!codedAux) return codedAux.error();
        auto picture = takePicture(*codedAux);
        if (!picture) return picture.error();
        // The whole auxiliary picture is hidden; the id returned for its primary item gets the
        // auxC property and the auxl reference.
        const std::uint16_t id = addPicture(std::move(*picture), next, true, items, refs);
        Bytes auxC;
        beginBox(auxC, "auxC", 0);
        const bool gainMap = a.type == AuxiliaryType::HDRGainMap;
        putText(auxC, gainMap ? kGainMapURN : kDepthURN);
        if (!gainMap) {
            const Bytes subtype = depthSubtype(a);
            auxC.insert(auxC.end(), subtype.begin(), subtype.end());
        }
        endBox(auxC, 0);
        itemWithId(items, id).properties.emplace_back(std::move(auxC), true);
        // auxl runs from the auxiliary item to the primary image.
        refs.push_back({"auxl", id, {primary}});
        // Only gain maps get XMP; a depth range travels in the auxC subtype instead.
        if (gainMap)
            if (std::string xmp = xmpFor(a.metadata); !xmp.empty()) xmps.emplace_back(id, std::move(xmp));
    }
    if (!exif.empty()) {
        Item item{next++, "Exif", true, {}, {}, {}};
        // HEIF EXIF item layout: a 4-byte offset to the TIFF header, here 6 to skip the 'Exif\0\0'
        // prefix that follows.
        putBe32(item.data, 6);
        item.data.insert(item.data.end(), {'E', 'x', 'i', 'f', 0, 0});
        item.data.insert(item.data.end(), exif.begin(), exif.end());
        // cdsc: the EXIF describes the primary image.
        refs.push_back({"cdsc", item.id, {primary}});
        items.push_back(std::move(item));
    }
    // Each XMP item describes its gain-map item, not the primary.
    for (auto& [target, xmp] : xmps) {
        Item item{next++, "mime", true, "application/rdf+xml", Bytes(xmp.begin(), xmp.end()), {}};
        refs.push_back({"cdsc", item.id, {target}});
        items.push_back(std::move(item));
    }

    Bytes file;
    beginBox(file, "ftyp");
    file.insert(file.end(), {'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1', 'M', 'i', 'H', 'E', 'M', 'i', 'P', 'r',
                             'm', 'i', 'a', 'f', 'M', 'i', 'H', 'B', 'h', 'e', 'i', 'c'});
    endBox(file, 0);
    std::uint64_t payload = 0;
    for (const auto& item : items) payload += item.data.size();
    // Offsets are fixed-width, so the 'meta' size does not depend on where the data lands.
    const std::size_t metaSize = buildMeta(items, primary, refs, 0).size();
    // Data starts after ftyp, meta and the 8-byte mdat header.
    const std::uint64_t dataAt = file.size() + metaSize + 8;
    // iloc offsets are 32-bit, so the whole file must end below 4 GiB.
    if (dataAt + payload > 0xFFFFFFFFull) return ioError(kEncode, "HEIF is too large");
    const Bytes meta = buildMeta(items, primary, refs, dataAt);
    file.reserve(std::size_t(dataAt + payload));
    file.insert(file.end(), meta.begin(), meta.end());
    const std::size_t mdat = file.size();
    beginBox(file, "mdat");
    for (const auto& item : items) file.insert(file.end(), item.data.begin(), item.data.end());
    // The 32-bit mdat size fits, given the bound checked above.
    endBox(file, mdat);
    return file;
}

}  // namespace platform::imageio
