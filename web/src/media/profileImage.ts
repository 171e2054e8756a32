// A profile picture cut to its place: 512 × 512 for the avatar, 1,500 × 500 for the banner.
import { decode, drawCover } from "./images";

export type ProfileImageKind = "avatar" | "banner";

export const PROFILE_TARGETS: Record<ProfileImageKind, { width: number; height: number }> = {
  avatar: { width: 512, height: 512 },
  banner: { width: 1500, height: 500 },
};

export async function prepareProfileImage(file: Blob, which: ProfileImageKind): Promise<Uint8Array> {
  const target = PROFILE_TARGETS[which];
  const image = await decode(file);
  try {
    const blob = await drawCover(image, target.width, target.height, "image/jpeg", 0.88);
    return new Uint8Array(await blob.arrayBuffer());
  } finally {
    image.close();
  }
}
