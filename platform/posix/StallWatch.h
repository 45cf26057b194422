// Marks around each request to the file server, for the watch on requests
// the server does not answer (Files.h: FileWatchStalls). Internal to the
// platform.
#pragma once

void RequestBegin();
// Calls the answer handler when the request that ends had stalled.
void RequestEnd();
