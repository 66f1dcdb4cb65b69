// Model files (N3D, ASCII PLY, 3DS) as the model loader reads them. A model it answers has every index
// inside its vertices and comes back the same through its N3D data.
#include <cstring>

#include "CvShared/core/NData.h"
#include "fuzz/FuzzSupport.h"
#include "ngl/NGLModelLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    NSmartPtr<NGLModel> model = NGLModelLoader::loadModel(NData::dataWithBytes(data, size));
    if (model == nullptr)
        return 0;
    uint32_t stride = model->format().stride;
    if (stride == 0)
        return 0;
    uint32_t vertexCount = model->vertexFloatCount() / stride;
    ZV_FUZZ_CHECK(model->vertexFloatCount() % stride == 0);
    for (uint32_t i = 0; i < model->indexCount(); ++i)
        ZV_FUZZ_CHECK(model->indices()[i] < vertexCount);
    NSmartPtr<NGLModel> again = NGLModelLoader::loadModel(model->n3dData());
    ZV_FUZZ_CHECK(again != nullptr);
    ZV_FUZZ_CHECK(again->vertexFloatCount() == model->vertexFloatCount());
    ZV_FUZZ_CHECK(again->indexCount() == model->indexCount());
    ZV_FUZZ_CHECK(again->format().stride == stride && again->format().counts == model->format().counts);
    if (model->vertexFloatCount() != 0)
        ZV_FUZZ_CHECK(std::memcmp(again->vertices(), model->vertices(), model->vertexFloatCount() * 4) == 0);
    if (model->indexCount() != 0)
        ZV_FUZZ_CHECK(std::memcmp(again->indices(), model->indices(), model->indexCount() * 4) == 0);
    return 0;
}
