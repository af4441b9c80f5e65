#pragma once

// The spool the viewer's, the export's and the office page's benchmarks read,
// on both editions, so that their figures speak of the same files.

// Writes `hosts` spool files into the working directory, hosts "host0" on:
// one to three users each, all written just now, so every host is up.
void writeBenchSpool(int hosts);
