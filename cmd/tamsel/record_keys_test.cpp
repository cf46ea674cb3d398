// Every record kind of this library keeps its bytes through a read and a write when all of its
// keys are set: a key spelled one way for writing and another for reading fails here.
#include <gtest/gtest.h>

#include "cmd/tamsel/account/account_records.h"
#include "cmd/tamsel/account/display_file.h"
#include "cmd/tamsel/cloud/cloud_download_receipt.h"
#include "cmd/tamsel/cloud/cloud_types.h"
#include "cmd/tamsel/helper/cloud/shared/local_index.h"
#include "cmd/tamsel/project/handoff.h"
#include "internal/testing/record_round_trip.h"

namespace {

using testing_support::RecordText;
using testing_support::rewrittenRecord;

// A row holds the name shown on failure, the JSON to read, and the rewrite function for that
// record type. The strings and numbers within a row all differ, so a value read into the wrong
// field comes out under the wrong key and changes the text. Arrays hold one element, so the keys
// of the nested record are exercised too. A key added to a nested record belongs in each row that
// nests it: the device keys stand in accountDevice, accountCredential and accountStatusResponse,
// and the part keys in pluginCloudMultipartPart, pluginCloudMultipartUpload, pluginCloudObject and
// pluginCloudUpload.
const RecordText kRecords[] = {
    {"accountCredential", R"json({"accessToken":"text 950","refreshToken":"text 951","accessTokenExpiresAt":952,"refreshTokenExpiresAt":953,"account":{"clerkId":"text 955","username":"text 956","displayName":"text 957","primaryEmail":"text 958","avatarUrl":"text 959"},"device":{"id":"text 961","name":"text 962","platform":"text 963","helperVersion":"text 964","status":"text 965","createdAt":966,"authorizedAt":967,"lastSeenAt":968,"revokedAt":969,"revokedReason":"text 970","accessTokenExpiresAt":971,"refreshTokenExpiresAt":972},"updatedAt":973})json", &rewrittenRecord<tamsel::accountCredential>},
    {"accountDevice", R"json({"id":"text 974","name":"text 975","platform":"text 976","helperVersion":"text 977","status":"text 978","createdAt":979,"authorizedAt":980,"lastSeenAt":981,"revokedAt":982,"revokedReason":"text 983","accessTokenExpiresAt":984,"refreshTokenExpiresAt":985})json", &rewrittenRecord<tamsel::accountDevice>},
    {"accountProfile", R"json({"clerkId":"text 990","username":"text 991","displayName":"text 992","primaryEmail":"text 993","avatarUrl":"text 994"})json", &rewrittenRecord<tamsel::accountProfile>},
    {"accountStatusResponse", R"json({"ok":true,"state":"text 996","message":"text 997","errorCode":"text 998","loginId":"text 999","browserUrl":"text 1000","account":{"clerkId":"text 1002","username":"text 1003","displayName":"text 1004","primaryEmail":"text 1005","avatarUrl":"text 1006"},"device":{"id":"text 1008","name":"text 1009","platform":"text 1010","helperVersion":"text 1011","status":"text 1012","createdAt":1013,"authorizedAt":1014,"lastSeenAt":1015,"revokedAt":1016,"revokedReason":"text 1017","accessTokenExpiresAt":1018,"refreshTokenExpiresAt":1019}})json", &rewrittenRecord<tamsel::accountStatusResponse>},
    {"accountDisplayProfile", R"json({"displayName":"text 986","username":"text 987","primaryEmail":"text 988","avatarUrl":"text 989"})json", &rewrittenRecord<tamsel::accountDisplayProfile>},
    {"cloudDownloadReceipt", R"json({"ID":"text 1030","Kind":"text 1031","Size":1032,"Modified":1033,"Version":"text 1034"})json", &rewrittenRecord<tamsel::cloudDownloadReceipt>},
    {"pluginCloudMultipartPart", R"json({"partNumber":1096,"size":1097,"uploadUrl":"text 1098","etag":"text 1099"})json", &rewrittenRecord<tamsel::pluginCloudMultipartPart>},
    {"pluginCloudMultipartUpload", R"json({"uploadId":"text 1100","partSize":1101,"parts":[{"partNumber":1104,"size":1105,"uploadUrl":"text 1106","etag":"text 1107"}]})json", &rewrittenRecord<tamsel::pluginCloudMultipartUpload>},
    {"pluginCloudObject", R"json({"id":"text 1108","kind":"text 1109","size":1110,"storageKey":"text 1111","targetRegionId":"text 1112","uploadType":"text 1113","uploadId":"text 1114","parts":[{"partNumber":1117,"size":1118,"uploadUrl":"text 1119","etag":"text 1120"}]})json", &rewrittenRecord<tamsel::pluginCloudObject>},
    {"pluginCloudUpload", R"json({"id":"text 1121","kind":"text 1122","size":1123,"storageKey":"text 1124","targetRegionId":"text 1125","uploadUrl":"text 1126","downloadUrl":"text 1127","alreadyUploaded":true,"uploadType":"text 1129","multipart":{"uploadId":"text 1132","partSize":1133,"parts":[{"partNumber":1136,"size":1137,"uploadUrl":"text 1138","etag":"text 1139"}]}})json", &rewrittenRecord<tamsel::pluginCloudUpload>},
    {"cloudLocalProjectRecord", R"json({"projectId":"text 1037","ownerUsername":"text 1038","projectSlug":"text 1039","projectName":"text 1040","projectUrl":"text 1041","visibility":"text 1042","lineageId":"text 1043","localProjectRoot":"text 1044","lastOpenedAt":"text 1045","updatedAt":"text 1046"})json", &rewrittenRecord<tamsel::cloudLocalProjectRecord>},
    {"pendingCloudRemoteLink", R"json({"remote":{"repairScanStatus":"text 1075","repairScanCursor":"text 1076","projectId":"text 1077","ownerUsername":"text 1078","projectSlug":"text 1079","projectName":"text 1080","projectUrl":"text 1081","visibility":"text 1082","lineageId":"text 1083","showProjectUrlAfterFirstSync":true,"linkedAt":"text 1085","lastSyncAt":"text 1086","lastSyncedRefs":[{"name":"text 1089","headId":"text 1090","displayName":"text 1091"}],"semanticMetadataVersion":1092},"createdAt":"text 1093","claimToken":"text 1094","expiresAt":"text 1095"})json", &rewrittenRecord<tamsel::pendingCloudRemoteLink>},
    {"abletonProjectHandoff", R"json({"currentProjectRoot":"text 943","targetProjectRoot":"text 944","targetSetPath":"text 945","idea":"text 946","pluginInstance":"text 947","createdAt":"text 948","confirmBy":"text 949"})json", &rewrittenRecord<tamsel::abletonProjectHandoff>},
};

// The expected text is the input itself, so no second copy of the keys has to be kept in step. If
// accountCredential read "refreshToken" under another spelling, "text 951" would never reach the
// record and the written text would lack it. A key misspelled alike in reading and writing fails
// as well, because the literals here spell the keys independently of the record code.
TEST(CommandRecordKeys, EveryKeySetKeepsItsBytes) {
  for (const RecordText& record : kRecords) {
    // The rows share one assertion, so without this trace a failure would not directly say which
    // record it came from.
    SCOPED_TRACE(record.name);
    // The comparison is of exact bytes, not of parsed JSON: a row must list its keys in the order
    // the writer emits them, with no spaces between tokens, and reordering a record's keys in the
    // writer fails here even though the JSON means the same. EXPECT rather than ASSERT lets the
    // loop go on, so one run reports every record that differs.
    EXPECT_EQ(record.rewrite(record.text), record.text);
  }
}

}  // namespace
