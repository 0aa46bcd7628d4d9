// PNG and JPEG in bands of rows. Their data decode only from the top, so a
// band is the rows the decoder gives next, with those the band before it
// shares kept from it; a band above them starts the file again.
#include "IoInternal.h"

#include <deque>
#include <mutex>

using namespace pictraio;

struct PictraRowBandReader {
    std::unique_ptr<RowDecoder> decoder;
    PictraLoadOptions options;
    std::mutex lock;
    int next = 0;     // the row the decoder gives next
    int keptTop = 0;  // kept holds rows [keptTop, next)
    std::deque<Bytes> kept;
    int broken = 0;   // the code a failed row left: the decoder is past use until it starts again

    int Restart() {
        kept.clear();
        next = keptTop = 0;
        broken = decoder->Start();
        return broken;
    }
    int Decode(unsigned char *row) {
        if (int code = decoder->Next(row)) return broken = code;
        ++next;
        return 0;
    }
};

int PictraRowBandsRead(PictraRowBandReader *r, int top, int count, CPictra &band) {
    if (!r || top < 0 || count < 1 || top > r->decoder->height - count) return PICTRA_IO_INVALID_ARGUMENT;
    if (int code = CheckSize(r->decoder->width, count, r->options)) return code;
    std::lock_guard<std::mutex> hold(r->lock);
    RowDecoder &d = *r->decoder;
    try {
        if (top < r->keptTop || r->broken)
            if (int code = r->Restart()) return code;
        while (!r->kept.empty() && r->keptTop < top) r->kept.pop_front(), ++r->keptTop;
        if (r->kept.empty()) {
            Bytes skip(d.rowBytes);
            while (r->next < top)
                if (int code = r->Decode(skip.data())) return code;
            r->keptTop = r->next;
        }
        while (r->next < top + count) {
            r->kept.emplace_back(d.rowBytes);
            if (int code = r->Decode(r->kept.back().data())) return code;
        }
        Canvas canvas;
        if (!canvas.Prepare(d.width, count, d.channels, d.indexBits, 1, d.packed)) return PICTRA_IO_NO_MEMORY;
        for (int y = 0; y < count; ++y) std::memcpy(canvas.Row(y), r->kept[size_t(top - r->keptTop + y)].data(), d.rowBytes);
        canvas.palette = d.palette;
        canvas.alpha = d.alpha;
        CPictra fresh(nullptr, nullptr, 0, 0, 8);
        if (int code = canvas.Finish(r->options, fresh, nullptr)) return code;
        // The whole read's conversion is pixel by pixel: a band's rows come
        // out as they do there.
        if (!r->options.keepProfile && !d.icc.empty()) {
            PictraMetadata m;
            m.icc = d.icc;
            ConvertToSrgb(fresh, m);
        }
        Adopt(band, fresh);
        return 0;
    } catch (const std::exception &) {
        return PICTRA_IO_NO_MEMORY;
    }
}

int PictraRowBandsOpen(const PictraByteSource *source, const PictraLoadOptions *options, PictraRowBandReader **reader,
                       int *width, int *height, int *bits) {
    if (!source || !reader) return PICTRA_IO_INVALID_ARGUMENT;
    *reader = nullptr;
    unsigned char head[8] = {};
    if (source->Size() < 8 || !source->ReadAt(head, 8, 0)) return PICTRA_IO_UNKNOWN_FORMAT;
    const char *kind = PictraDetectFormat(head, 8);
    auto r = std::make_unique<PictraRowBandReader>();
    r->options = options ? *options : PictraLoadOptions();
    try {
        if (kind && std::strcmp(kind, "png") == 0) r->decoder = PngRowDecoder(source, r->options);
        else if (kind && std::strcmp(kind, "jpeg") == 0) r->decoder = JpegRowDecoder(source, r->options);
        else return PICTRA_IO_UNKNOWN_FORMAT;
    } catch (const std::exception &) {
        return PICTRA_IO_NO_MEMORY;
    }
    if (!r->decoder) return PICTRA_IO_NO_MEMORY;
    if (int code = r->Restart()) return code;
    if (r->decoder->width < 1 || r->decoder->height < 1) return PICTRA_IO_CORRUPT;
    if (int code = CheckSize(r->decoder->width, 1, r->options)) return code;
    // The first row tells the depth every band gets.
    CPictra row(nullptr, nullptr, 0, 0, 8);
    if (int code = PictraRowBandsRead(r.get(), 0, 1, row)) return code;
    if (width) *width = r->decoder->width;
    if (height) *height = r->decoder->height;
    if (bits) *bits = row.m_pBIH->biBitCount;
    *reader = r.release();
    return 0;
}

void PictraRowBandsClose(PictraRowBandReader *reader) { delete reader; }
