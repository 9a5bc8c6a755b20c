// Terrain region queries: up to six planes, or a circle in the x-y plane, reported patch by
// patch in Morton order through a PatchCallback. Conservative (may report more, never less);
// allocate nothing and change nothing.
#include "terrain/terrain_local.h"

namespace {

enum { MAX_PLANES = 6 };

struct Circle {
  double x, y, r;
};

int EdgeMask(const QuadItem* item, int mask) {
  return mask & ~item->neighbors & 0xff;
}

// What every step of one walk shares: the requested mask, the callback and its cookie, and for
// the plane walk the pointer list whose entries the nodes permute.
struct Walk {
  int mask;
  PatchCallback cb;
  void* cookie;
  const double** list;
};

// Hands a patch, its corner and its edges without a neighbour to the callback.
void ReportPatch(QuadItem* node, int x, int y, const Walk* w) {
  w->cb((Patch*)node, x, y, EdgeMask(node, w->mask), w->cookie);
}

// Reports every patch below node without tests.
void WalkAll(QuadItem* node, int x, int y, int side, const Walk* w) {
  if (side == 8) {
    ReportPatch(node, x, y, w);
    return;
  }
  Node* n = (Node*)node;
  int h = side / 2;
  for (int k = 0; k < 4; k++)
    if (n->quad[k]) WalkAll(n->quad[k], x + (k & 1) * h, y + (k >> 1) * h, h, w);
}

// The step below a node that passed its test: a patch is reported; the children of a node are
// walked untested when the node lay wholly inside, else by next(child, x, y, side).
template <typename Next>
void Descend(QuadItem* node, int x, int y, int side, bool whole, const Walk* w, Next next) {
  if (side == 8) {
    ReportPatch(node, x, y, w);
    return;
  }
  Node* n = (Node*)node;
  int h = side / 2;
  for (int k = 0; k < 4; k++) {
    QuadItem* c = n->quad[k];
    if (!c) continue;
    int cx = x + (k & 1) * h, cy = y + (k >> 1) * h;
    if (whole)
      WalkAll(c, cx, cy, h, w);
    else
      next(c, cx, cy, h);
  }
}

// Tests the node box against the active planes (list entries 0..count-1), dropping each plane
// that holds the whole box; the list is shared with the whole walk and only permuted.
void WalkPlanes(QuadItem* node, int x, int y, int side, int count, const Walk* w) {
  double zlo = EdgeMask(node, w->mask) ? 0.0 : (double)node->lo;
  double zhi = node->hi;
  double xs[2] = {(double)x, (double)x + side};
  double ys[2] = {(double)y, (double)y + side};
  double zs[2] = {zlo, zhi};
  const double** list = w->list;
  int i = 0;
  while (i < count) {
    // Of the eight corners only the two that the plane's signs pick can decide: rounding is
    // monotone, so they give the largest and smallest of the eight sums exactly.
    const double* pl = list[i];
    int hx = pl[0] >= 0, hy = pl[1] >= 0, hz = pl[2] >= 0;
    double most = pl[0] * xs[hx] + pl[1] * ys[hy] + pl[2] * zs[hz] + pl[3];
    if (!(most > 0)) return;  // no corner inside
    double least = pl[0] * xs[!hx] + pl[1] * ys[!hy] + pl[2] * zs[!hz] + pl[3];
    if (least > 0) {  // all eight inside
      count--;
      if (i < count) {
        const double* tmp = list[i];
        list[i] = list[count];
        list[count] = tmp;
      }
    } else {
      i++;
    }
  }
  Descend(node, x, y, side, count == 0, w,
          [count, w](QuadItem* c, int cx, int cy, int h) { WalkPlanes(c, cx, cy, h, count, w); });
}

bool Inside(const Circle* c, double px, double py) {
  double dx = c->x - px, dy = c->y - py;
  return dx * dx + dy * dy < c->r * c->r;
}

void WalkCircle(QuadItem* node, int x, int y, int side, const Circle* c, const Walk* w) {
  double x0 = x, x1 = (double)x + side, y0 = y, y1 = (double)y + side;
  int inside = Inside(c, x0, y0) + Inside(c, x1, y0) + Inside(c, x0, y1) + Inside(c, x1, y1);
  if (inside == 0) {
    bool touched = (x0 <= c->x && c->x <= x1 && y0 - c->r <= c->y && c->y <= y1 + c->r) ||
                   (y0 <= c->y && c->y <= y1 && x0 - c->r <= c->x && c->x <= x1 + c->r);
    if (!touched) return;
  }
  Descend(node, x, y, side, inside == 4, w,
          [c, w](QuadItem* q, int cx, int cy, int h) { WalkCircle(q, cx, cy, h, c, w); });
}

}  // namespace

void QueryTerrain(Terrain* t, int n, const double plane[][4], int mask, PatchCallback cb,
                  void* cookie) {
  if (!t || !t->root) return;
  mask &= TERRAIN_EDGE_BITS;
  int x = -8 * t->base[0], y = -8 * t->base[1], side = 8 << t->level;
  const double* list[MAX_PLANES] = {};
  Walk w = {mask, cb, cookie, list};
  if (n < 1) {
    WalkAll(t->root, x, y, side, &w);
    return;
  }
  if (n > MAX_PLANES) n = MAX_PLANES;
  for (int i = 0; i < n; i++) list[i] = plane[i];
  WalkPlanes(t->root, x, y, side, n, &w);
}

void QueryTerrain(Terrain* t, double x, double y, double r, int mask, PatchCallback cb,
                  void* cookie) {
  if (!t || !t->root || !(r > 0)) return;
  Circle c = {x, y, r};
  Walk w = {mask & TERRAIN_EDGE_BITS, cb, cookie, nullptr};
  WalkCircle(t->root, -8 * t->base[0], -8 * t->base[1], 8 << t->level, &c, &w);
}
