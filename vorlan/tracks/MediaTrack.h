// The recorded frames: variable-size records (a 64-byte header and the frame's bytes) whose
// payload may spill into the next page. When the storage drops its oldest recording, the media
// track lets its overwrite preparer say which page becomes its first page, and cross-checks that
// answer against the first media page the timeline still names.
#pragma once

#include <cstdint>
#include <memory>

#include "vorlan/records/MediaElement.h"
#include "vorlan/tracks/IOverwritePreparer.h"
#include "vorlan/tracks/Track.h"

namespace vorlan {

class FreePageIntervalList;

class MediaTrack : public Track {
public:
    // Cross-check failures over the life of the track object beyond which overwriting stops.
    static constexpr uint32_t MaxOverwriteErrorCount = 3;
    // The number the storage hands to every preparer it attaches.
    static constexpr uint32_t PreparerParameter = 1000;

    MediaTrack();
    ~MediaTrack() override;

    PageType type() const override { return PageType::Media; }
    uint32_t itemSize() const override { return MediaElement::HeaderSize; }
    bool isOverflowable() const override { return true; }

    void clear() override;
    void overwrite(uint64_t before) override;
    Page* appendPage(IPageInitializer* initializer) override;
    void init(Storage* storage, bool writable, uint32_t pageNumber) override;
    bool close(bool flush) override;

    // Makes `pageNumber` the first page: unlinks it from its predecessor and frees `toFree`.
    void setAsFirstPage(uint32_t pageNumber, uint64_t before, FreePageIntervalList& toFree);
    // The first media page a timeline record points into; 0 when none does.
    uint32_t findFirstPageByTimeline();
    // Destroys the current preparer and attaches a new one from the storage.
    void replacePreparer();

    IOverwritePreparer* preparer() const { return _preparer.get(); }
    uint32_t overwriteErrorCount() const { return _overwriteErrorCount; }

private:
    void logBoth(const char* line);

    std::unique_ptr<IOverwritePreparer> _preparer;
    uint32_t _overwriteErrorCount = 0;
};

}  // namespace vorlan
