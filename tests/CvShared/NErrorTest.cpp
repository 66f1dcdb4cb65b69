/*
 * Checks how errors and exceptions turn into text: an error prefers the message in its user info
 * and otherwise gives its description, while an exception joins the parts it has.
 */
#include "CvShared/core/NError.h"

#include <gtest/gtest.h>

#include "ContainerTestSupport.h"

namespace {

TEST(NErrorTest, HumanReadableMessageOrDescription)
{
    NSmartPtr<NError> message = NError::errorWithHumanReadableString(str("Disk full"));
    EXPECT_EQ(message->code(), -1);
    EXPECT_EQ(message->humanReadableDescription()->stdString(), "Disk full");
    // The line end before the last bracket belongs to the nested dictionary's own description.
    EXPECT_EQ(text(message), "<NError: -1{\n  kNErrorHumanReadableTag: Disk full}\n>");

    NSmartPtr<NError> bare = NError::errorWithCode(-5);
    EXPECT_EQ(text(bare), "<NError: -5>");
    EXPECT_EQ(bare->humanReadableDescription()->stdString(), "<NError: -5>");
    EXPECT_EQ(bare->userInfo(), nullptr);

    // The object under the message key is a number, not a string, so it is passed over and the
    // description is given.
    NSmartPtr<NError> number
        = NError::errorWithCode(-9, NDictionary::dictionaryWithObject(num(3), kNErrorHumanReadableTag));
    EXPECT_EQ(number->humanReadableDescription()->stdString(), text(number));

    // Identity, not value, decides equality.
    EXPECT_FALSE(NError::errorWithCode(-5)->isEqual(bare));
    EXPECT_EQ(bare->copy(), nullptr);
}

TEST(NErrorTest, ExceptionDescriptionRunsItsPartsTogether)
{
    EXPECT_EQ(text(NException::exceptionWithName(str("Name"), str("Reason"), nullptr)), "<NException NameReason");
    EXPECT_EQ(text(nMake<NException>()), "<NException ");
    // A null name adds nothing to the text, and the user info may be any object, here a number.
    NSmartPtr<NException> withInfo = NException::exceptionWithName(nullptr, str("Why"), num(4));
    EXPECT_EQ(text(withInfo), "<NException Why4");
    EXPECT_EQ(withInfo->name(), nullptr);
    EXPECT_EQ(text(withInfo->userInfo()), "4");
}

} // namespace
