// A person's or a group's picture: the image when there is one, else the default picture (a
// gradient chosen by the tone, with a white initial or the group icon).
import { Users } from "lucide-react";
import { gradient, initial, tone } from "./tone";

export type AvatarSize = "sm" | "md" | "lg" | "xl";

const PIXELS: Record<AvatarSize, number> = { sm: 30, md: 40, lg: 56, xl: 96 };

export function Avatar({
  name,
  groupId,
  image,
  size = "md",
}: {
  // The display name (for a person) shown as the initial.
  name: string;
  // For a group: its identifier, which chooses the tone; the group icon is shown.
  groupId?: string;
  image?: string | null;
  size?: AvatarSize;
}) {
  const px = PIXELS[size];
  const style = { width: px, height: px, fontSize: Math.round(px * 0.42) };
  if (image) return <img className="avatar" src={image} alt="" style={style} data-size={size} />;
  const group = groupId !== undefined;
  return (
    <span className="avatar avatar-default" aria-hidden="true" data-size={size} style={{ ...style, background: gradient(tone(group ? groupId : name)) }}>
      {group ? <Users size={size === "xl" ? 32 : 16} strokeWidth={2} /> : initial(name)}
    </span>
  );
}
