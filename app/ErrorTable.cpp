/*
 * Maps each converter failure code to a fixed caption and message for the dialog and the command
 * line; a code without a case yields false and leaves the entry untouched.
 */
#include "app/ErrorTable.h"

#include <cstdio>

#include "app/ConverterMessage.h"

namespace vorlan {

namespace {

// The largest file number a storage folder may reach.
constexpr int MaxFileNumber = 99999;

// Builds the file-number message with the limit put in from the constant, so the text and
// MaxFileNumber cannot drift apart.
std::string fileNumberText() {
    char text[96];
    // 96 bytes fit this message with a five-digit limit.
    std::snprintf(text, sizeof text, "Max file number exceed limit %d.\n\n(Default Max file number is 99999)z",
                  MaxFileNumber);
    return text;
}

}  // namespace

// A switch over the failure codes of ConverterMessage; each matching case overwrites both fields
// of out and returns true.
bool ErrorTable::find(uint32_t code, Entry& out) {
    switch (code) {
        case ConverterMessage::CodecNotFound:
            out = {"Codec error", "A codec could not find for decoding."};
            return true;
        case ConverterMessage::CodecNotOpened:
            out = {"Codec error", "The codec cannot be opened for decoding"};
            return true;
        case ConverterMessage::CodecAllocationFailed:
            out = {"Codec error", "Codec allocation failed"};
            return true;
        case ConverterMessage::FileOpenError:
            out = {"File error", "There is an error on openning file. \n\nThe selected file may not be a video file."};
            return true;
        case ConverterMessage::FileWriteError:
            out = {"File Error", "There is an error on writing file"};
            return true;
        case ConverterMessage::FileNumberLimit:
            // The only entry whose text is built at run time rather than taken from a literal.
            out = {"File Error", fileNumberText()};
            return true;
        case ConverterMessage::DeviceRemoved:
            // The caption here is an empty string rather than null.
            out = {"", "Storage device removed. Cannot be continued.\n\nPlease Try again."};
            return true;
        case ConverterMessage::StreamInfoNotFound:
            out = {"Stream Error", "Video & Audio streams both are not found"};
            return true;
        case ConverterMessage::NoVideoStream:
            out = {"Stream Error", "No video stream found. \n\nThe selected file may not be a video file."};
            return true;
        case ConverterMessage::FrameAllocationFailed:
            out = {"Stream Error", "VideoFrame memory allocation failed"};
            return true;
        case ConverterMessage::FrameSizeError:
            out = {"Stream Error", "Output video frame too big (greater than 256KB) or too small(less than 0KB"};
            return true;
        case ConverterMessage::EncodedFrameTooBig:
            out = {"Buffer Range Error", "Codec buffer is out of memory"};
            return true;
        case ConverterMessage::FrameRateError:
            out = {"FPS Error", "FPS is out of range. Under 15 Fps video file is not able to make a Kavrion"};
            return true;
        // Non-error messages such as Progress land here as well, and out keeps whatever it held
        // before.
        default:
            return false;
    }
}

}  // namespace vorlan
