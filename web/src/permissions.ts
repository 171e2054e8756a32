// Permission bits of community roles.
export const VIEW_CHANNELS = 1;
export const SEND_MESSAGES = 2;
export const MANAGE_MESSAGES = 4;
export const CREATE_INVITES = 8;
export const KICK_MEMBERS = 16;
export const BAN_MEMBERS = 32;
export const MANAGE_CHANNELS = 64;
export const MANAGE_ROLES = 128;
export const MANAGE_COMMUNITY = 256;
export const ADMINISTRATOR = 512;

// An administrator may do everything; anyone else needs every bit asked for.
export function hasPermission(mask: number, bit: number): boolean {
  return (mask & ADMINISTRATOR) !== 0 || (mask & bit) === bit;
}
