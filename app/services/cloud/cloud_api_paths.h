// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Paths of the cloud API that carry an id inside them. The id is one path segment: it is
// percent-encoded, so an id issued by the server can never add segments, a query or a fragment
// to the request. An empty id, "." or ".." would address another resource and is refused with
// std::invalid_argument.

#include <QString>

namespace zentu {

// "/api/v1/cloud/mcp-tokens/" + token id (DELETE revokes the token).
QString apiCloudMcpTokenPath(const QString& tokenId);
// "/api/v1/cloud/media/" + file hash + "/cloud-identifier" (PATCH with "cloud_identifier").
QString apiCloudMediaCloudIdentifierPath(const QString& fileHash);
// "/api/v1/cloud/media/" + file hash + "/location" (PATCH with "location_name" and "location_country").
QString apiCloudMediaLocationPath(const QString& fileHash);

}  // namespace zentu
