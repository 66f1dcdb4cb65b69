#include "CvShared/io/NAESCryptor.h"

#include "CvShared/core/NData.h"

NSmartPtr<NMutableData> NAESCryptor::encryptData(const NData* data)
{
    if (data == nullptr)
        return nullptr;
    auto result = NMutableData::dataWithLength(data->length());
    if (data->length() > 0 && encrypt(data->bytes(), data->length(), result->mutableBytes()).failed())
        return nullptr;
    return result;
}

NSmartPtr<NMutableData> NAESCryptor::decryptData(const NData* data)
{
    if (data == nullptr)
        return nullptr;
    auto result = NMutableData::dataWithLength(data->length());
    if (data->length() > 0 && decrypt(data->bytes(), data->length(), result->mutableBytes()).failed())
        return nullptr;
    return result;
}
