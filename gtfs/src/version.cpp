// Feed import library; see gtfs/include/pelmor_gtfs.
namespace pelmor_gtfs {
int library_anchor = 0;
}
