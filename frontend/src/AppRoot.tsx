import { AvatarView } from "./AvatarView";
import { MainView } from "./MainView";
import { currentWindowLabel, isInsideShell } from "./shell";

// Both windows load this page; only the shell's avatar window gets the floating avatar.
export function AppRoot() {
  if (isInsideShell() && currentWindowLabel() === "avatar") {
    return <AvatarView />;
  }
  return <MainView />;
}
