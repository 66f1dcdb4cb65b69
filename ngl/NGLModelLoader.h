// Reads model files: the engine's own "N3D" format, ASCII PLY and the 3DS chunk format. Files are outside
// input: every count, offset and index is checked against the data, and a file that breaks one answers null.
#pragma once

#include "CvShared/core/NData.h"
#include "ngl/NGLModel.h"

class NGLModelLoader {
public:
    // Null for null or empty data and for data a reader refuses. "N3D" and "ply\n" choose their readers by
    // the first bytes; anything else is read as 3DS.
    static NSmartPtr<NGLModel> loadModel(NData* data);

    static NSmartPtr<NGLModel> loadN3D(const uint8_t* bytes, uint64_t length);
    static NSmartPtr<NGLModel> loadPLY(const uint8_t* bytes, uint64_t length);
    static NSmartPtr<NGLModel> load3DS(const uint8_t* bytes, uint64_t length);

    // The vertex format as the N3D header stores it.
    static constexpr uint64_t kFormatRecordSize = 64;
    static void writeFormat(const NGLVertexFormat& format, uint8_t record[kFormatRecordSize]);
    static NGLVertexFormat readFormat(const uint8_t record[kFormatRecordSize]);
};
