import { describe, expect, it } from "vitest";
import { Matrix4, PerspectiveCamera, Vector4 } from "three";
import {
  CAMERA_FAR,
  CAMERA_FOV,
  CAMERA_NEAR,
  CREST_CAP,
  ORB_DIP,
  placeSeaCamera,
  REPEL_STRENGTH,
  SEA_GROUP_POSITION,
  SEA_SCALE,
  seaPointsInView,
  seaSpherePositions,
  WAVE_HEIGHT,
} from "./seaView";

const positions = seaSpherePositions();

// A small seeded generator, so that a failure can be run again.
function random(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

/** Vertices the sea's vertex stage puts inside the view at one pose, with waves, dent and dip drawn at random within their reach. */
function visibleAt(aspect: number, px: number, py: number, next: () => number): number[] {
  const camera = new PerspectiveCamera(CAMERA_FOV, aspect, CAMERA_NEAR, CAMERA_FAR);
  placeSeaCamera(camera, px, py);
  const clipOf = new Matrix4().multiplyMatrices(camera.projectionMatrix, camera.matrixWorldInverse);
  const v = new Vector4();
  const seen: number[] = [];
  const [gx, gy, gz] = SEA_GROUP_POSITION;
  for (let i = 0; i < positions.length / 3; i++) {
    const x = positions[i * 3]!;
    const y = positions[i * 3 + 1]!;
    const z = positions[i * 3 + 2]!;
    const n = (next() * 2 - 1) * 2.8;
    const height = Math.min(n * WAVE_HEIGHT, CREST_CAP);
    const reach = next() * REPEL_STRENGTH;
    const a = next() * Math.PI * 2;
    const b = next() * Math.PI - Math.PI / 2;
    v.set(
      gx + (13 * x + 6 * y) * SEA_SCALE + reach * Math.cos(a) * Math.cos(b),
      gy + height * SEA_SCALE + reach * Math.sin(b) - next() ** 2 * ORB_DIP,
      gz + 25 * z * SEA_SCALE + reach * Math.sin(a) * Math.cos(b),
      1,
    ).applyMatrix4(clipOf);
    if (v.w > 0 && Math.abs(v.x) <= v.w && Math.abs(v.y) <= v.w && Math.abs(v.z) <= v.w) seen.push(i);
  }
  return seen;
}

describe("the sea's points in view", () => {
  it.each([
    ["a wide window", 1440 / 875],
    ["a 4:3 window", 4 / 3],
    ["a tall window", 0.6],
  ])("keeps every point the camera can see in %s, and leaves out a good part of the rest", (_, aspect) => {
    const kept = seaPointsInView(positions, aspect);
    const keptSet = new Set(kept);
    const next = random(Math.round(aspect * 1000));
    const poses = [
      [-1, -1],
      [1, 1],
      [-1, 1],
      [1, -1],
      [0, 0],
    ];
    for (let k = 0; k < 6; k++) poses.push([next() * 2 - 1, next() * 2 - 1]);
    for (const [px, py] of poses) {
      const missing = visibleAt(aspect, px!, py!, next).filter((i) => !keptSet.has(i));
      expect(missing, `pointer at ${px}, ${py}`).toEqual([]);
    }
    expect(kept.length).toBeLessThan(0.8 * (positions.length / 3));
    // The drawing order is the sphere's own.
    expect(kept.every((v, i) => i === 0 || v > kept[i - 1]!)).toBe(true);
  });

  it("keeps more, never other, points for a wider window", () => {
    const narrow = seaPointsInView(positions, 1.25);
    const wide = new Set(seaPointsInView(positions, 1.75));
    expect(wide.size).toBeGreaterThan(narrow.length);
    expect(narrow.every((i) => wide.has(i))).toBe(true);
  });
});
