// Pipelines run on bands of rows: the band readers and writers of the
// files (BandFiles.cpp) and the band runner (Stream.cpp), which the
// command, batch and the Python package share.
#ifndef PICTRA_STREAM_H
#define PICTRA_STREAM_H

#include "Cli.h"

#ifdef PICTRA_HAVE_IO
#include "PictraIO.h"
#endif

#include <cstdint>
#include <memory>
#include <string>

namespace cli {

// A picture read in bands of rows from the top. Each band is an ordinary
// image, exactly those rows of the one the whole file loads into.
class BandReader {
public:
    virtual ~BandReader() = default;
    int width = 0, height = 0, bits = 0;
    std::string format;  // "BMP", as the format table names it
    int chunkRows = 1;        // rows the file decodes at once (a TIFF's strip or tile)
    int64_t workBytes = 0;    // memory a read takes besides its band
    // Decoded from the top only (PNG, JPEG): bands are read one after
    // another, in order; a band above the last starts the file again.
    bool sequential = false;
    // The bytes one row takes in memory.
    int64_t RowBytes() const { return PictraRowBytes(width, bits); }
    // Rows [top, top + count) into band; false with the outcome in why (the
    // reader's words, code and member). May be called from several threads
    // at once.
    virtual bool Read(int top, int count, CPictra &band, Outcome &why) = 0;
};

// A picture written in bands, in any order; the file is whole only after
// Finish.
class BandWriter {
public:
    virtual ~BandWriter() = default;
    // Rows [first, first + count) of band (from its top) are the picture's
    // rows from top on. May be called from several threads at once.
    // A writer of a sequential format may keep the band's block (taking it
    // from band) until the bands before it are written.
    virtual bool Write(int top, CPictra &band, int first, int count, std::string &why) = 0;
    // After the last band: what the file ends with (a TIFF's directory).
    virtual bool Finish(std::string &) { return true; }
    // The run is refused: bands waiting for their turn give up (Write
    // returns false with no reason).
    virtual void Cancel() {}
};

// The reader of a file in bands; null with the reason when it cannot be
// read so (its format, its variant, standard input).
std::unique_ptr<BandReader> OpenBandReader(const std::string &path, const Context &ctx, std::string &why);
// Whether the output's format is written in bands; false with the reason.
bool WritesInBands(const std::string &path, const Context &ctx, std::string &why);
// The writer of a picture of height rows shaped as the image sample (its
// width, depth, palette and header) onto the open file fd; null with the
// reason when the format cannot hold it (BMP past 4 GB ...).
std::unique_ptr<BandWriter> MakeBandWriter(const std::string &path, int fd, CPictra &sample, int height, std::string &why);
// The same with the writer's options of the command line (--compression).
std::unique_ptr<BandWriter> MakeBandWriter(const std::string &path, int fd, CPictra &sample, int height, const Context &ctx,
                                           std::string &why);

#ifdef PICTRA_HAVE_IO
// The add-on's options of a load (--page) and of a writer of `kind`
// (--compression, --quality), as the whole-picture readers and writers
// take them (Formats.cpp).
PictraLoadOptions AddOnLoadOptions(const Context &ctx);
PictraSaveOptions AddOnSaveOptions(const std::string &kind, const Context &ctx);
// What a writer of `kind` loses of img (a PGM its colours), or null.
const char *LossNote(const std::string &kind, CPictra &img);
#endif

// The plan of a pipeline over a picture: how each step streams and what
// the run needs.
struct StreamPlan {
    std::vector<Streaming> shapes;  // one a step
    std::vector<int> heights;       // the picture's height before each step, and after the last
    int reach = 0;                  // rows above and below a band, all steps together
    int bandRows = 0;               // rows a band writes
    int bands = 0;
    int threads = 1;
    int passes = 1;                 // one more for each statistics step
    int64_t pictureBytes = 0;       // the input picture in memory
    int64_t peakBytes = 0;          // expected peak of the bands in flight
    int64_t budget = 0;             // --memory
    int wholeStep = -1;             // the first whole-picture step, or -1
};

// Plans the steps over a picture of that reader; threads 0: the count set.
StreamPlan PlanStream(const std::vector<Step> &steps, const BandReader &in, const Context &ctx);
// The memory budget: --memory, else a quarter of physical memory.
int64_t MemoryBudget(const Context &ctx);
// "1.5 GB"
std::string ByteWords(int64_t bytes);
// "filters 20 1"
std::string StepWords(const Step &s);
// "point", "neighbourhood (2 rows, 2 columns)" ...
std::string ShapeWords(const Streaming &s);

// Whether the pipeline runs in bands: --stream, --no-stream, else whether
// the input's header names a picture over the budget. Throws Failure when a
// picture too large for memory cannot be streamed, naming why. faster:
// set when the picture fits and bands are only the faster path.
bool ChooseStreaming(const Pipeline &p, Context &ctx, bool *faster = nullptr);
// Reads, runs and writes the pipeline in bands. Throws Failure with the
// outcome when a step or a band stops (nothing is written then).
void RunStreamed(const Pipeline &p, Context &ctx, std::ostream &err);

}  // namespace cli

#endif
