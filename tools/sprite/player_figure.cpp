// Player figure: a signed-distance model of capsules, spheres and rounded boxes, posed by a
// walk cycle (legs swing opposite to the arms, the swinging knee bends, the body rides on the
// standing leg) and ray-marched orthographically from 30 degrees above the ground, sixteen rays
// a pixel, so limbs thinner than a pixel still cover them steadily.
#include "tools/sprite/player_figure.h"

#include <cmath>

namespace {

const double PI = 3.141592653589793;

struct V3 {
  double x, y, z;
};
V3 operator+(V3 a, V3 b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
V3 operator-(V3 a, V3 b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
V3 operator*(V3 a, double s) {
  return {a.x * s, a.y * s, a.z * s};
}
double Dot(V3 a, V3 b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
double Len(V3 a) {
  return std::sqrt(Dot(a, a));
}

enum Part { SKIN, HAIR, SHIRT, TROUSERS, SHOES, PACK, PARTS };

// Lit and shaded colour of each part, on the cube levels so the loader keeps them exactly.
const uint8_t COLOUR[PARTS][2][3] = {
    {{255, 204, 153}, {204, 153, 102}},  // skin
    {{102, 51, 0}, {51, 0, 0}},          // hair
    {{255, 51, 51}, {153, 0, 0}},        // shirt
    {{51, 102, 204}, {0, 51, 153}},      // trousers
    {{51, 51, 51}, {0, 0, 0}},           // shoes
    {{204, 153, 0}, {153, 102, 0}},      // backpack
};

double Capsule(V3 p, V3 a, V3 b, double r) {
  V3 ab = b - a, ap = p - a;
  double t = Dot(ap, ab) / Dot(ab, ab);
  t = t < 0 ? 0 : t > 1 ? 1 : t;
  return Len(ap - ab * t) - r;
}

double RoundBox(V3 p, V3 c, V3 half, double r) {
  V3 q = {std::fabs(p.x - c.x) - half.x, std::fabs(p.y - c.y) - half.y,
          std::fabs(p.z - c.z) - half.z};
  V3 o = {q.x > 0 ? q.x : 0, q.y > 0 ? q.y : 0, q.z > 0 ? q.z : 0};
  double in = std::fmax(q.x, std::fmax(q.y, q.z));
  return Len(o) + (in < 0 ? in : 0) - r;
}

// Joint positions of one pose, in body space: x to the figure's right, y forward, z up,
// units of one pixel.
struct Pose {
  V3 hip[2], knee[2], ankle[2], toe[2];
  V3 shoulder[2], elbow[2], hand[2];
  V3 pelvis, chest, head;
};

// Direction of a limb swung by `angle` radians forward from hanging straight down.
V3 Swing(double angle) {
  return {0, std::sin(angle), -std::cos(angle)};
}

Pose MakePose(int frame) {
  const double THIGH = 3.7, SHIN = 3.5, UPPER_ARM = 2.7, FOREARM = 2.5, FOOT = 1.0;
  double leg[2], knee_bend[2], arm[2], elbow_bend[2];
  if (frame < 0) {
    for (int s = 0; s < 2; s++) leg[s] = 0, knee_bend[s] = 0, arm[s] = 0.05, elbow_bend[s] = 0.2;
  } else {
    double phase = 2 * PI * frame / 8;
    double swing = std::sin(phase);
    for (int s = 0; s < 2; s++) {
      double sign = s == 0 ? 1 : -1;
      leg[s] = 0.5 * sign * swing;
      // The leg that moves forward lifts its foot by bending the knee.
      knee_bend[s] = 0.75 * std::fmax(0.0, sign * std::cos(phase));
      arm[s] = -0.55 * sign * swing;
      elbow_bend[s] = 0.25 + 0.35 * std::fmax(0.0, -sign * swing);
    }
  }
  Pose p;
  double hip_z = 7.6;
  for (int s = 0; s < 2; s++) {
    double side = s == 0 ? -1 : 1;  // 0 is the figure's left
    p.hip[s] = {side * 0.95, 0, hip_z};
    p.knee[s] = p.hip[s] + Swing(leg[s]) * THIGH;
    double shin = leg[s] - knee_bend[s];
    p.ankle[s] = p.knee[s] + Swing(shin) * SHIN;
    p.toe[s] = p.ankle[s] + V3{0, std::cos(shin * 0.5), std::sin(shin * 0.5)} * FOOT;
    p.shoulder[s] = {side * 1.95, 0, 12.0};
    p.elbow[s] = p.shoulder[s] + Swing(arm[s]) * UPPER_ARM + V3{side * 0.25, 0, 0};
    p.hand[s] = p.elbow[s] + Swing(arm[s] + elbow_bend[s]) * FOREARM + V3{side * 0.1, 0, 0};
  }
  p.pelvis = {0, 0, hip_z + 0.2};
  p.chest = {0, 0, 10.2};
  p.head = {0, 0.1, 14.0};
  // Stand on the lower foot: the body rides up and down with the stride, by half the drop of
  // the straight-legged stance so the bob stays a pixel at most.
  double standing = hip_z - THIGH - SHIN;
  double ground = std::fmin(p.ankle[0].z, p.ankle[1].z);
  V3 lift = {0, 0, 0.45 - standing - 0.5 * (ground - standing)};
  for (int s = 0; s < 2; s++) {
    p.hip[s] = p.hip[s] + lift, p.knee[s] = p.knee[s] + lift, p.ankle[s] = p.ankle[s] + lift;
    p.toe[s] = p.toe[s] + lift, p.shoulder[s] = p.shoulder[s] + lift;
    p.elbow[s] = p.elbow[s] + lift, p.hand[s] = p.hand[s] + lift;
  }
  p.pelvis = p.pelvis + lift, p.chest = p.chest + lift, p.head = p.head + lift;
  return p;
}

struct Hit {
  double dist;
  Part part;
};

void Take(Hit& h, double d, Part part) {
  if (d < h.dist) h = {d, part};
}

Hit Model(const Pose& p, V3 q) {
  Hit h = {1e9, SKIN};
  V3 hq = q - p.head;
  bool hair = hq.z > 0.7 || hq.y < -0.3 || (hq.z > 0.1 && std::fabs(hq.x) > 1.1);
  Take(h, Len(hq) - 1.5, hair ? HAIR : SKIN);
  Take(h, Capsule(q, p.chest + V3{0, 0, 2.0}, p.head, 0.45), SKIN);  // neck
  Take(h, RoundBox(q, p.chest, {1.45, 0.55, 1.9}, 0.55), SHIRT);
  Take(h, RoundBox(q, p.chest + V3{0, -1.25, 0.4}, {1.0, 0.35, 1.3}, 0.3), PACK);
  Take(h, RoundBox(q, p.pelvis, {1.35, 0.55, 0.45}, 0.45), TROUSERS);
  for (int s = 0; s < 2; s++) {
    Take(h, Capsule(q, p.hip[s], p.knee[s], 0.85), TROUSERS);
    Take(h, Capsule(q, p.knee[s], p.ankle[s], 0.72), TROUSERS);
    Take(h, Capsule(q, p.ankle[s], p.toe[s], 0.5), SHOES);
    Take(h, Capsule(q, p.shoulder[s], p.elbow[s], 0.62), SHIRT);
    Take(h, Capsule(q, p.elbow[s], p.hand[s], 0.5), SKIN);
    Take(h, Len(q - p.hand[s]) - 0.55, SKIN);
  }
  return h;
}

}  // namespace

void DrawFigure(int angle, int frame, FigurePixel out[FIGURE_H][FIGURE_W]) {
  Pose pose = MakePose(frame);
  // The figure's forward direction on the ground, in screen terms: u to the right, v away.
  double theta = (45.0 * angle - 90.0) * PI / 180.0;
  double fu = std::cos(theta), fv = std::sin(theta);
  double ru = fv, rv = -fu;  // the figure's right
  const double elev = 30.0 * PI / 180.0;
  const double ce = std::cos(elev), se = std::sin(elev);
  // The light comes from the upper left, a little towards the viewer.
  V3 light = {-0.55, -0.45, 0.7};
  light = light * (1.0 / Len(light));

  auto to_body = [&](V3 w) {  // screen-ground (u, v, z) to body space
    return V3{w.x * ru + w.y * rv, w.x * fu + w.y * fv, w.z};
  };
  const int SUB = 4;
  for (int py = 0; py < FIGURE_H; py++)
    for (int px = 0; px < FIGURE_W; px++) {
      int votes[PARTS][2] = {};
      int hits = 0;
      double near_sum = 0;
      for (int sy = 0; sy < SUB; sy++)
        for (int sx = 0; sx < SUB; sx++) {
          double u = px - FIGURE_W / 2 + (sx + 0.5) / SUB;
          double y = py - 2 + (sy + 0.5) / SUB;  // screen height above the foot point
          // The ray through this screen point, from in front of the figure into the picture.
          V3 up = {0, se, ce}, dir = {0, ce, -se};
          V3 start = V3{u, 0, 0} + up * y + dir * -8.0;
          double t = 0;
          for (int step = 0; step < 96 && t < 16; step++) {
            V3 w = start + dir * t;
            Hit h = Model(pose, to_body(w));
            if (h.dist < 0.01) {
              // Normal from the distance field, in screen-ground space.
              const double e = 0.02;
              V3 n = {Model(pose, to_body(w + V3{e, 0, 0})).dist - h.dist,
                      Model(pose, to_body(w + V3{0, e, 0})).dist - h.dist,
                      Model(pose, to_body(w + V3{0, 0, e})).dist - h.dist};
              double nl = Len(n);
              double lit = nl > 0 ? Dot(n, light) / nl : 1;
              votes[h.part][lit > 0.15 ? 0 : 1]++;
              hits++;
              near_sum += 8.0 - t;
              break;
            }
            t += std::fmax(h.dist, 0.005);
          }
        }
      FigurePixel& o = out[py][px];
      o.opaque = hits * 8 >= SUB * SUB * 3;  // three eighths of the pixel covered
      o.near = hits ? float(near_sum / hits) : 0.0f;
      int best_part = 0, best_tone = 0;
      for (int part = 0; part < PARTS; part++)
        for (int tone = 0; tone < 2; tone++)
          if (votes[part][tone] > votes[best_part][best_tone]) best_part = part, best_tone = tone;
      for (int c = 0; c < 3; c++) o.rgb[c] = o.opaque ? COLOUR[best_part][best_tone][c] : 0;
    }
}
