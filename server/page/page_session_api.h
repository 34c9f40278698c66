// The JSON API's handlers of the session of pages, under /api/session: the
// pages in order, adding a finished job's pages, turning, ordering and
// removing them, each page's image, and the one document made of them.
#pragma once

#include "http/routes.h"

void GetSession(const HttpRequest& request, const RouteParts& parts, HttpReply* reply);
void ClearSessionRoute(const HttpRequest& request, const RouteParts& parts, HttpReply* reply);
// Body {"job": id}.
void AddSessionPages(const HttpRequest& request, const RouteParts& parts, HttpReply* reply);
void SessionPageImage(const HttpRequest& request, const RouteParts& parts, HttpReply* reply);
void RemoveSessionPageRoute(const HttpRequest& request, const RouteParts& parts, HttpReply* reply);
// Body {"quarters": 1} (clockwise; -1 anticlockwise).
void TurnSessionPageRoute(const HttpRequest& request, const RouteParts& parts, HttpReply* reply);
// Body {"pages": [id, ...]}, every page once.
void OrderSessionRoute(const HttpRequest& request, const RouteParts& parts, HttpReply* reply);
// Body {"format": "pdf" | "tiff"}; answers with the file.
void SessionDocument(const HttpRequest& request, const RouteParts& parts, HttpReply* reply);
