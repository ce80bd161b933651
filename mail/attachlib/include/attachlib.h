/* attachlib: saving the attachments of a received mail.
 *
 * Save_Attachment (mail file path): splits the attachments off (cabinets
 * expanded), saves them into the folder the settings (network.dat
 * AttachmentFile) or the mail's own lines ("_$AttFileSaveDir_...",
 * "_$BackupFileSaveDir_...", "_$ImageFileSaveDir_...") name, rewrites the
 * mail with "X-Attachment-Status:" and "X-Attachment-File:" headers, starts
 * the configured commands, writes the deposit reply into the OutBox, records
 * every outcome in the statistics and announces failures. Never fails
 * towards the caller; everything is logged in "SaveAttF.log".
 *
 * Folders named by a mail are taken beneath network.dat
 * DepositoryServer/RootDepositFolder only (no ".." out of it, no symbolic
 * link on the way); while no root is set, such a mail saves nothing.
 * Attachment names are cut to a plain final name. */
#ifndef KORV_ATTACHLIB_H
#define KORV_ATTACHLIB_H

#ifdef __cplusplus
extern "C" {
#endif

void Save_Attachment(const char* path);

#ifdef __cplusplus
}
#endif
#endif
